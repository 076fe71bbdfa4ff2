// The plain parts of the reference file manager: the facts of a file on disk,
// installing a download, writing into CW Skimmer's folder, the texts.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/files.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "spot/lists.hpp"

namespace tallywick::app {

namespace fs = std::filesystem;

// Sentinel errors are matched with base::Is rather than by text, which is why place can wrap
// ErrShrunk in a message carrying the two line counts and still be recognised.
const base::Error ErrTooBig = base::Error::Sentinel("larger than 10 MB");
const base::Error ErrDigest = base::Error::Sentinel("not the file QEV named: its hash is different");
const base::Error ErrStopping = base::Error::Sentinel("the server is stopping");
const base::Error ErrShrunk = base::Error::Sentinel("not installed: fewer than half the lines");
const base::Error errStale = base::Error::Sentinel("QEV has named another since");

namespace {

// Lower-casing makes system messages read as "no such file or directory", the exact text the
// WriteInto test expects.
std::string reason(const std::error_code& ec) { return base::ToLower(ec.message()); }

// Used to build the missing-file message itself, so its text does not depend on what status left
// in ec.
std::error_code notFound() { return std::make_error_code(std::errc::no_such_file_or_directory); }

// The whole of path, or why it cannot be read (spot::ErrNotExist when it is not there).
base::Result<std::string> readAll(const fs::path& p) {
  std::error_code ec;
  // Type is checked for not_found before ec so a missing file is reported wrapped in
  // spot::ErrNotExist, which place treats as "add" rather than as a failure.
  auto st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found)
    return {{}, base::Wrapped(fmt::format("open {}: {}", p.string(), reason(notFound())), spot::ErrNotExist)};
  if (ec) return {{}, base::Errorf("open {}: {}", p.string(), reason(ec))};
  // A folder with the file's name is an error that is not ErrNotExist, so it is never taken for an
  // absent file.
  if (st.type() == fs::file_type::directory) return {{}, base::Errorf("read {}: is a directory", p.string())};
  std::ifstream in(p, std::ios::binary);
  if (!in.is_open()) {
    // errno is read straight away, before other calls can change it; zero falls back to a fixed
    // text.
    int e = errno;
    return {{}, base::Errorf("open {}: {}", p.string(), e ? reason(std::error_code(e, std::generic_category())) : "cannot be opened")};
  }
  // In blocks, not byte by byte: this runs for every file at every ID reply.
  std::string b;
  auto size = fs::file_size(p, ec);
  // The first block is the file's size plus one, so an unchanged file fills in one read and hits
  // EOF on that same read (5 bytes: block 6, gcount 5, eof). Without a size, or when the file has
  // grown, 64 KiB blocks follow.
  std::size_t block = ec ? 64 * 1024 : static_cast<std::size_t>(size) + 1;
  for (;;) {
    std::size_t had = b.size();
    b.resize(had + block);
    in.read(b.data() + had, static_cast<std::streamsize>(block));
    // Shrinks back to what was actually read, so the buffer never holds unread padding.
    b.resize(had + static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return {{}, base::Errorf("read {}: read error", p.string())};
    if (in.eof()) break;
    block = 64 * 1024;
  }
  return {std::move(b), {}};
}

// A name for a temporary file beside name in folder: "." + name + "-" + random.
base::Result<fs::path> tempName(const fs::path& folder, std::string_view name) {
  // Six bytes give twelve lowercase hex digits, the exact suffix length sweep looks for.
  auto [r, err] = base::RandomBytes(6);
  if (err) return {{}, err};
  return {folder / fs::path(fmt::format(".{}-{}", name, base::HexLower(r))), {}};
}

// A file time as wall time, in seconds first so that a time past what
// nanoseconds hold (a file dated 2300) is clamped rather than overflowing.
base::Time sysTime(fs::file_time_type mt) {
  using namespace std::chrono;
  // Works in whole seconds and clamps to one less than what base::Time's duration can hold, then
  // adds the sub-second part back, so even a far-future file time cannot overflow.
  auto secs = file_clock::to_sys(floor<seconds>(mt)).time_since_epoch().count();
  constexpr auto lim = duration_cast<seconds>(base::Time::duration::max()).count() - 1;
  secs = std::clamp<decltype(secs)>(secs, -lim, lim);
  auto sub = duration_cast<nanoseconds>(mt - floor<seconds>(mt));
  return base::Time(seconds(secs)) + sub;
}

}  // namespace

// Each LF ends a line and an unterminated last line counts too: "a\nb" gives 1+1 = 2; CRLF counts
// like LF.
std::int64_t lineCount(std::string_view b) {
  auto n = static_cast<std::int64_t>(std::count(b.begin(), b.end(), '\n'));
  if (!b.empty() && b.back() != '\n') ++n;
  return n;
}

std::string count(std::int64_t n) {
  // For negatives, -(n+1) then +1 in unsigned avoids negating the minimum: INT64_MIN gives
  // 9223372036854775807 + 1.
  std::string digits = std::to_string(n < 0 ? -(n + 1) + std::uint64_t{1} : static_cast<std::uint64_t>(n));
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out.push_back('-');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit whenever the digits still to come are a multiple of three:
    // "2506" has 3 left at i=1, giving "2,506".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Only on Windows; "none" in any case disables the copy, any other setting is used as given, and
// otherwise a fixed subfolder of appData is used, or nothing when appData is empty.
std::string skimmerFolder(std::string_view system, std::string_view setting, std::string_view appData) {
  bool windows = system == "windows" || base::StartsWith(system, "windows/");
  if (!windows || base::EqualFold(setting, "none")) return {};
  if (!setting.empty()) return std::string(setting);
  if (appData.empty()) return {};
  return (fs::path(std::string(appData)) / "Afreet" / "Reference").string();
}

// A read error is returned unchanged, so a missing file keeps ErrNotExist for place to see.
base::Result<copied> ours(const fs::path& folder, std::string_view name) {
  fs::path p = folder / fs::path(std::string(name));
  auto [b, err] = readAll(p);
  if (err) return {{}, err};
  copied c;
  c.sum = base::MD5Hex(b);
  c.lines = lineCount(b);
  c.size = static_cast<std::int64_t>(b.size());
  std::error_code ec;
  auto mt = fs::last_write_time(p, ec);
  if (ec) return {{}, base::Errorf("stat {}: {}", p.string(), reason(ec))};
  c.at = sysTime(mt);
  return {std::move(c), {}};
}

// Refuses a file with fewer than half our lines: 2506 present, 1253 passes (2506 is not below
// 2506) and 1252 is refused. A missing present file is an add; any other read error stops before
// the rename. tmp is cleared only after a successful rename, so on any error the caller still
// knows a temporary file exists.
base::Error got::place(const fs::path& folder) {
  auto [present, err] = ours(folder, name);
  std::int64_t lines = lineCount(b);
  if (err && base::Is(err, spot::ErrNotExist)) {
    note = fmt::format("Added: {} lines", count(lines));
  } else if (err) {
    return err;
  } else if (2 * lines < present.lines) {
    return base::Wrapped(fmt::format("not installed: {} lines, ours has {}", count(lines), count(present.lines)),
                         ErrShrunk);
  } else {
    note = fmt::format("Updated: {} to {} lines", count(present.lines), count(lines));
  }
  std::error_code ec;
  fs::rename(tmp, folder / fs::path(name), ec);
  if (ec) return base::Errorf("rename {}: {}", tmp.string(), reason(ec));
  tmp.clear();
  return {};
}

base::Error writeInto(const fs::path& folder, std::string_view name, std::string_view bytes) {
  std::error_code ec;
  auto st = fs::status(folder, ec);
  if (st.type() == fs::file_type::not_found) return base::Errorf("stat {}: {}", folder.string(), reason(notFound()));
  if (ec) return base::Errorf("stat {}: {}", folder.string(), reason(ec));
  if (st.type() != fs::file_type::directory) return base::Errorf("{} is not a folder", folder.string());
  // Writes beside the target, then renames, so the target is either the old bytes or all of the
  // new ones.
  auto [tmp, terr] = tempName(folder, name);
  if (terr) return terr;
  base::Error err;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      int e = errno;
      err = base::Errorf("create {}: {}", tmp.string(), e ? reason(std::error_code(e, std::generic_category())) : "cannot be created");
    } else {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) err = base::Errorf("write {}: write failed", tmp.string());
    }
  }
  if (!err) {
    fs::rename(tmp, folder / fs::path(std::string(name)), ec);
    if (ec) err = base::Errorf("rename {}: {}", tmp.string(), reason(ec));
  }
  // Runs on every path; after a successful rename it finds nothing to remove and its error is
  // ignored.
  fs::remove(tmp, ec);
  return err;
}

// Removes only names of the form "." + a known file name + "-" + 12 lowercase hex digits, as
// tempName makes them; ".bcn.csv-notours" stays. Matches are collected first and removed after the
// walk, and all errors are ignored.
void sweep(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  std::vector<fs::path> left;
  for (; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    for (auto name : fileNames) {
      std::string head = fmt::format(".{}-", name);
      if (n.size() != head.size() + 12 || !base::StartsWith(n, head)) continue;
      if (std::all_of(n.begin() + static_cast<std::ptrdiff_t>(head.size()), n.end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        left.push_back(it->path());
    }
  }
  for (const auto& p : left) fs::remove(p, ec);
}

// Copies only when our data-folder copy hashes to the offer's digest, compared case-insensitively;
// an empty digest or an unreadable copy leaves the result empty. A target copy already equal gives
// "current", and made is set only after a write.
pattCopy copyPatt(const fs::path& dir, const fs::path& folder, const qev::File& offer, base::Time now) {
  pattCopy out;
  if (offer.md5.empty()) return out;
  // Only the version the server names is ever copied.
  auto [mine, merr] = readAll(dir / fs::path(std::string(pattName)));
  if (merr || !base::EqualFold(base::MD5Hex(mine), offer.md5)) return out;
  auto [theirs, terr] = readAll(folder / fs::path(std::string(pattName)));
  if (!terr && base::MD5Hex(theirs) == base::MD5Hex(mine)) {
    out.text = "current";
    return out;
  }
  if (auto err = writeInto(folder, pattName, mine)) {
    out.text = "not written: " + err.Text();
    out.err = err;
    return out;
  }
  out.text = "updated " + base::FormatUTC(now, "%H:%M") + "Z, restart Skimmer to use it";
  out.made = true;
  return out;
}

// Names are joined with " and ", followed by the UTC time as HH:MM, plus the restart hint when
// restart is set; no names gives an empty text.
std::string notice::text() const {
  if (names.empty()) return {};
  std::string t = "Reference files: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) t += " and ";
    t += names[i];
  }
  t += " updated " + base::FormatUTC(at, "%H:%M") + "Z";
  if (restart) t += ", restart Skimmer to use it";
  return t;
}

}  // namespace tallywick::app
