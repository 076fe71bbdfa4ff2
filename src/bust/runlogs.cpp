// Reading a dry node's own spots back from its run logs.
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "bust/internal.hpp"

namespace tallywick::bust {

using namespace internal;

namespace {

// Longest line runLog accepts, newline not counted; the buffer holds one byte more, so a line of
// exactly this length plus its newline fits in one fill.
constexpr std::size_t maxLine = 64 << 10;

// Turns an errno value into "what: text" using the generic category's message.
base::Error sysError(const std::string& what, int e) {
  return base::Errorf("{}: {}", what, std::generic_category().message(e));
}

// Deleter for runLog's unique_ptr, so the file is closed on every early return.
struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Glob match of the whole name, byte for byte and case-sensitive: ? takes one byte, * any run. On
// a mismatch it returns to the last * and lets it take one more byte; for "a*b" against "axxb" the
// * is retried with n at 2, then 3, where b meets b.
bool internal::matchName(std::string_view pattern, std::string_view name) {
  // Backtracking over the last "*" only: linear enough for file names.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Appends the day's spots from one run log, but only when its first line names the wanted spotter;
// any other file is passed over without error. Lines holding " QEV: " are split at commas and
// given to rowInto, which keeps only rows it accepts for the day.
base::Error runLog(const std::filesystem::path& path, std::string_view spotter, base::Time day,
                   std::vector<Spot>& list) {
  // hh:mm:ss Tallywick <version> dry run, <spotter ID>
  static const RE2 head(R"(^\d\d:\d\d:\d\d Tallywick \S+ dry run, (\S+))");
  const std::string name = path.string();
  // Cleared so that a failed fopen which sets no errno reports EIO rather than a stale code.
  errno = 0;
  std::unique_ptr<std::FILE, Closer> f(std::fopen(name.c_str(), "rb"));
  if (!f) return sysError("open " + name, errno ? errno : EIO);

  const std::string want = base::ToUpper(spotter);
  const DayKey key = DayKey::Of(day);
  std::vector<char> buf(maxLine + 1);
  std::vector<std::string_view> fields;
  std::int64_t number = 0;
  bool more = true;
  std::size_t used = 0;

  auto onLine = [&](std::string_view l) -> int {  // 1: go on, 0: skip the file
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // Only line one is the header. Its captured ID is compared in upper case, and a mismatch ends
    // the file before any spot of it is added.
    if (++number == 1) {
      std::string id;
      if (!RE2::PartialMatch(l, head, &id) || base::ToUpper(id) != want) return 0;
      return 1;
    }
    auto at = l.find(" QEV: ");
    if (at == std::string_view::npos) return 1;
    // Six bytes skip " QEV: ". The split keeps empty fields: "a,,b" gives three fields, and a
    // trailing comma adds one more empty field.
    std::string_view rest = l.substr(at + 6);
    fields.clear();
    for (;;) {
      auto comma = rest.find(',');
      fields.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    Spot s;
    if (rowInto(fields, key, s)) list.push_back(std::move(s));
    return 1;
  };

  // Lines of up to 64 KiB, read through one buffer.
  while (more) {
    std::size_t n = std::fread(buf.data() + used, 1, buf.size() - used, f.get());
    if (n == 0) {
      if (std::ferror(f.get())) return sysError("read " + name, errno ? errno : EIO);
      more = false;
    }
    used += n;
    std::string_view data(buf.data(), used);
    std::size_t start = 0;
    for (;;) {
      auto nl = data.find('\n', start);
      if (nl == std::string_view::npos) break;
      if (nl - start > maxLine) return base::Errorf("{}: line {} is longer than 64 KB", name, number + 1);
      if (onLine(data.substr(start, nl - start)) == 0) return {};
      start = nl + 1;
    }
    std::size_t left = used - start;
    // A newline-free tail that fills the buffer is an overlong line. This check also leaves at
    // least one free byte for the next fread, so n of zero means only end of file or an error.
    if (left > maxLine) return base::Errorf("{}: line {} is longer than 64 KB", name, number + 1);
    // At end of file, a last line without a newline is still parsed.
    if (!more && left > 0) {
      if (onLine(data.substr(start, left)) == 0) return {};
      break;
    }
    // Moves the partial line to the front so the next read completes it.
    std::memmove(buf.data(), buf.data() + start, left);
    used = left;
  }
  return {};
}

// Reads each run log in dataDir whose name fits the pattern, such as "x_abcdefgh_1Z.log", in byte
// order of names, so spots come out in file order. Any listing or read error returns an empty list
// with that error.
base::Result<std::vector<Spot>> RunLogs(const std::filesystem::path& dataDir, std::string_view spotter,
                                        base::Time day) {
  const std::string id = base::ToUpper(spotter);
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dataDir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (matchName("*_????????_*Z.log", name)) names.push_back(std::move(name));
  }
  if (ec) return {{}, base::Errorf("list {}: {}", dataDir.string(), ec.message())};
  std::sort(names.begin(), names.end());
  std::vector<Spot> list;
  for (const auto& n : names)
    if (auto err = runLog(dataDir / n, id, day, list)) return {std::vector<Spot>{}, err};
  return {std::move(list), {}};
}

}  // namespace tallywick::bust
