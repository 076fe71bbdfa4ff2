// Reading the configuration files of the data folder and layering them.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/text.hpp"
#include "config/decode.hpp"
#include "config/internal.hpp"

namespace tallywick::config {

namespace {

namespace fs = std::filesystem;

// A settings file is a few kilobytes; this bounds what a stray file costs.
constexpr std::size_t kMaxFile = 16 << 20;

// The system's text for an error number, in lower case as our errors are.
std::string reason(int errnum) {
  // std::strerror gives the system's wording, which usually starts with a capital letter, e.g.
  // "Permission denied".
  std::string s = std::strerror(errnum);
  // Only the first letter is lowered, and only when the second is not also a capital, so a message
  // that opens with an all-capital word keeps it: "Permission denied" becomes "permission denied".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The result of readFile: the bytes read so far and any error. missing is set only when the open
// failed with ENOENT, which load treats as "no base file" rather than as a failure.
struct fileBytes {
  std::string bytes;
  base::Error err;
  bool missing = false;
};

fileBytes readFile(const std::string& path) {
  fileBytes r;
  // The unique_ptr closes the file on every return path below; it calls fclose only when fopen
  // returned a file.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    // errno is taken at once, before reason and Errorf run and could change it.
    int e = errno;
    r.missing = e == ENOENT;
    r.err = base::Errorf("open {}: {}", path, reason(e));
    return r;
  }
  char buf[65536];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    r.bytes.append(buf, n);
    // The size is checked after each chunk, so a file is read at most one 64 KiB chunk past the 16
    // MiB bound before the error.
    if (r.bytes.size() > kMaxFile) {
      r.err = base::Errorf("read {}: larger than {} MiB, which no settings file is", path, kMaxFile >> 20);
      return r;
    }
    // A short chunk means end of file or a read error; ferror below tells the two apart.
    if (n < sizeof buf) break;
  }
  // EIO stands in when errno is zero, so the message always carries some reason; a folder in the
  // place of config.json ends here with a "read" error, as read_test expects.
  if (std::ferror(f.get())) r.err = base::Errorf("read {}: {}", path, reason(errno ? errno : EIO));
  return r;
}

}  // namespace

// On an open or read failure the bytes come back empty; on a decode failure the bytes are still
// returned, with the error behind the path. nodesGiven is passed through to decode.
base::Result<std::string> read(const std::string& path, File& into, bool* nodesGiven) {
  auto r = readFile(path);
  if (r.err) return {std::string(), r.err};
  if (auto err = decode(r.bytes, into, nodesGiven)) return {std::move(r.bytes), base::Wrap(path, err)};
  return {std::move(r.bytes), {}};
}

base::Result<loaded> load(const std::string& dataDir) {
  loaded out;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dataDir, ec), end;
  // increment(ec) does not throw; the loop stops at the first error, and a folder that cannot be
  // opened gives an "open" error.
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return {loaded(), base::Errorf("open {}: {}", dataDir, reason(ec.value()))};
  // The names are sorted bytewise, so capitals come first: "A.config.json" is listed before
  // "b.CONFIG.JSON".
  std::sort(names.begin(), names.end());

  std::vector<std::string> own;
  for (const auto& n : names)
    if (base::EndsWith(base::ToLower(n), ".config.json")) own.push_back(n);
  if (own.size() > 1) {
    std::string list;
    for (const auto& n : own) list += (list.empty() ? "" : ", ") + n;
    return {loaded(), base::Errorf("more than one configuration: {}", list)};
  }

  std::string basePath = (fs::path(dataDir) / "config.json").string();
  auto baseFile = readFile(basePath);
  // With no base file, the built-in text is decoded instead and kept in src.def; nothing is
  // written to the folder.
  if (baseFile.missing) {
    out.src.def = std::string(defaultText());
    if (auto err = decode(out.src.def, out.file)) return {loaded(), base::Wrap("the built-in configuration", err)};
  } else if (baseFile.err) {
    return {loaded(), baseFile.err};
  } else {
    out.src.def = std::move(baseFile.bytes);
    if (auto err = decode(out.src.def, out.file)) return {loaded(), base::Wrap(basePath, err)};
  }

  if (own.size() == 1) {
    // The base nodes are set aside so that a node list in the own file replaces them instead of
    // adding to them. They are put back when the own file gives no list, as with "nodes": null.
    std::vector<config::Node> aside = std::move(out.file.nodes);
    out.file.nodes.clear();
    out.src.name = (fs::path(dataDir) / own[0]).string();
    bool nodesGiven = false;
    // The own file decodes onto the same File, so its keys override the base while absent keys
    // keep the base values: port 8000 over 7000, with log "debug" left as it was.
    auto [bytes, err] = read(out.src.name, out.file, &nodesGiven);
    if (err) return {loaded(), err};
    if (!nodesGiven) out.file.nodes = std::move(aside);
    out.src.own = std::move(bytes);
  }
  return {std::move(out), {}};
}

// Errors from load already carry the full path. Errors from check are put behind the bare name of
// the own file, or "config.json" when there is none.
base::Result<File> Read(const std::string& dataDir) {
  auto [l, err] = load(dataDir);
  if (err) return {File(), err};
  if (auto cerr = check(l.file)) {
    std::string name = l.src.name.empty() ? "config.json" : fs::path(l.src.name).filename().string();
    return {std::move(l.file), base::Wrap(name, cerr)};
  }
  return {std::move(l.file), {}};
}

}  // namespace tallywick::config
