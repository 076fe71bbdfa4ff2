/*
 * Reads the machine ID from candidate files in order. readLimited reads at most one byte past the
 * limit, so an oversize file is refused rather than cut, and it flags whether a failed open means
 * the file is absent. MachineIDFromFiles passes over absent and blank files and stops at any other
 * error. When no file could be read at all, it returns the first absence error it kept.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/text.hpp"
#include "platform/machine_id.hpp"

namespace tallywick::platform {

namespace {

// "no such file or directory": the system's text, in our lower-case style.
std::string systemText(int code) {
  std::string text = std::generic_category().message(code);
  // Lowers only a leading capital that is not followed by another capital, so "No such file or
  // directory" becomes "no such file or directory", while text starting with two capitals keeps
  // its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

bool isMissing(int code) { return code == ENOENT || code == ENOTDIR; }

struct closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file's bytes, at most limit of them; missing reports a file that does not exist.
base::Result<std::string> readLimited(const std::string& path, std::size_t limit, bool& missing) {
  missing = false;
  errno = 0;
  std::unique_ptr<std::FILE, closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    int code = errno;
    missing = isMissing(code);
    return {std::string(), base::Errorf("open {}: {}", path, systemText(code))};
  }
  // Reading limit+1 bytes tells a file exactly at the limit from one past it: 128 bytes give
  // n=128, while 129 or more give n=129 and are refused.
  std::string buf(limit + 1, '\0');
  std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
  if (std::ferror(f.get())) {
    int code = errno;
    return {std::string(), base::Errorf("read {}: {}", path, systemText(code ? code : EIO))};
  }
  if (n > limit) return {std::string(), base::Errorf("{} is over {} bytes", path, limit)};
  buf.resize(n);
  return {std::move(buf), base::Error()};
}

}  // namespace

base::Result<std::string> MachineIDFromFiles(const std::vector<std::string>& paths, std::size_t limit) {
  base::Error first;
  bool anyRead = false;
  for (const auto& path : paths) {
    bool missing = false;
    auto [text, err] = readLimited(path, limit, missing);
    if (err && !missing) return {std::string(), err};
    if (err) {
      if (!first) first = err;
      continue;
    }
    anyRead = true;
    if (!base::TrimSpace(text).empty()) return {std::move(text), base::Error()};
  }
  if (anyRead) return {std::string(), base::Error()};
  if (!first) first = base::Error("no machine-id file to read");
  return {std::string(), first};
}

}  // namespace tallywick::platform
