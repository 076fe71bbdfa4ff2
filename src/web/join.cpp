/*
 * Loads or creates the join_code record and runs the Join checks on it. ReadJoin and LoadJoin read
 * the file through readFile and parse it with decodeJoin. LoadJoin alone, and only when the file
 * is missing, makes a fresh key and code with makeCode and stores them through writeOwnerOnly. A
 * Join then answers two questions: remembered compares a browser's cookie with token, and try_
 * checks a typed code while keeping per-address failure lists and lockouts in two maps guarded by
 * mu_.
 */
#include "web/join.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace tallywick::web {

const base::Error ErrNotJoinCode =
    base::Error::Sentinel("join_code is not a join code: delete it, and a new one is made at the next start");
const base::Error ErrNoJoinFile = base::Error::Sentinel("no such file or directory");

namespace {

// The text the cookie tag is computed over: the same in every installation and
// every version, so remembered browsers stay remembered. 19 bytes.
constexpr std::string_view kTagText = "tallywick7 page key";
static_assert(kTagText.size() == 19);

// Equal lengths and equal bytes, in a time that does not depend on where the
// first difference is.
bool sameBytes(std::string_view a, std::string_view b) {
  // Only unequal lengths return early. For equal lengths every byte is visited and the differences
  // are ORed together.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string systemText(int err) {
  return base::ToLower(std::error_code(err, std::generic_category()).message());
}

base::Result<std::shared_ptr<Join>> decodeJoin(const std::string& bytes, base::Clock now) {
  try {
    auto j = nlohmann::json::parse(bytes);
    if (!j.is_object()) return {nullptr, ErrNotJoinCode};
    std::string code, key64;
    // Member names match regardless of case, null values count as absent, and other members are
    // ignored.
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (base::EqualFold(it.key(), "code")) {
        if (it->is_null()) continue;
        if (!it->is_string()) return {nullptr, ErrNotJoinCode};
        code = it->get<std::string>();
      } else if (base::EqualFold(it.key(), "key")) {
        if (it->is_null()) continue;
        if (!it->is_string()) return {nullptr, ErrNotJoinCode};
        key64 = it->get<std::string>();
      }
    }
    auto [key, err] = base::Base64Decode(key64);
    // Rejects a key that fails to decode or is shorter than kKeySize (longer keys are kept), and a
    // code that does not normalize to exactly six characters; "ACD-EF" normalizes to five and
    // fails. The code is stored as written, not normalized.
    if (err || key.size() < kKeySize || normal(code).size() != 6) return {nullptr, ErrNotJoinCode};
    return {std::make_shared<Join>(std::move(code), std::move(key), std::move(now)), base::Error()};
  } catch (const std::exception&) {
    // Parse errors, such as an empty or truncated file, give the same sentinel as a malformed
    // record.
    return {nullptr, ErrNotJoinCode};
  }
}

// The path's bytes; the error names the path and the system's reason.
base::Result<std::string> readFile(const std::filesystem::path& p) {
  // Cleared first so a failed open that leaves errno untouched can be detected; that case falls
  // back to ENOENT and is reported as a missing file.
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    int e = errno ? errno : ENOENT;
    std::string text = "open " + p.string() + ": " + systemText(e);
    // Only this case wraps ErrNoJoinFile, which is what LoadJoin checks before creating a file.
    if (e == ENOENT) return {std::string(), base::Wrapped(text, ErrNoJoinFile)};
    return {std::string(), base::Error(text)};
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {std::string(), base::Error("read " + p.string() + ": " + systemText(EIO))};
  return {std::move(bytes), base::Error()};
}

// Writes bytes to path through a temporary file beside it, readable and
// writable by the owner alone. The temporary file never outlives the call.
base::Error writeOwnerOnly(const std::filesystem::path& path, std::string_view bytes) {
  // Eight random bytes give a 16-hex-digit suffix, so the temporary name is unlikely to match an
  // existing file.
  auto [salt, rerr] = base::RandomBytes(8);
  if (rerr) return rerr;
  std::filesystem::path tmp = path;
  tmp += "." + base::HexLower(salt);
  // Mode "x" makes creation fail when the name already exists instead of truncating that file.
  std::FILE* f = std::fopen(tmp.string().c_str(), "wbx");
  if (!f) return base::Error("create " + tmp.string() + ": " + systemText(errno));
  // Declared after the successful open so every later return removes the temporary file; after a
  // successful rename the removal finds nothing and its error is discarded.
  struct Remove {
    const std::filesystem::path& p;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  } remove{tmp};
  std::error_code ec;
  // Permissions are narrowed before any byte is written, so the key is never written into a file
  // that others can read.
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) {
    std::fclose(f);
    return base::Error("chmod " + tmp.string() + ": " + base::ToLower(ec.message()));
  }
  bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved right after fwrite because fflush and fclose may overwrite errno; zero falls back to EIO
  // in the message.
  int werr = errno;
  bool flushed = std::fflush(f) == 0;
  if (std::fclose(f) != 0 || !wrote || !flushed)
    return base::Error("write " + tmp.string() + ": " + systemText(werr ? werr : EIO));
  // The rename replaces path in one step, so readers see either the old file or the complete new
  // one.
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::Error("rename " + tmp.string() + " " + path.string() + ": " + base::ToLower(ec.message()));
  return base::Error();
}

}  // namespace

// A null clock falls back to the system clock, so try_ can always call now_.
Join::Join(std::string code, std::string key, base::Clock now)
    : code_(std::move(code)), key_(std::move(key)), now_(now ? std::move(now) : base::SystemClock()) {}

// Depends only on key_ and the constant text, so the same key gives the same token across
// restarts.
std::string Join::token() const { return base::Base64URLEncode(base::HMACSHA256(key_, kTagText)); }

bool Join::remembered(const std::vector<std::string_view>& cookieHeaders) const {
  for (std::string_view header : cookieHeaders) {
    // Each header is split on ';' and each piece is trimmed. Pieces without '=' or with another
    // name are skipped, and the name must equal kCookie exactly, case included. One pair of
    // surrounding quotes is stripped from the value.
    while (!header.empty()) {
      std::size_t semi = header.find(';');
      std::string_view part = base::TrimSpace(header.substr(0, semi));
      header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos || base::TrimSpace(part.substr(0, eq)) != kCookie) continue;
      std::string_view value = base::TrimSpace(part.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      std::string want = token();
      // Returns at the first cookie with the right name, whether or not it matches, so a wrong
      // earlier tallywick7 hides a right later one.
      return sameBytes(value, want);
    }
  }
  return false;
}

std::pair<bool, bool> Join::try_(const std::string& addr, std::string_view typed) {
  std::lock_guard lock(mu_);
  base::Time now = now_();
  // A sweep runs only when the two tables together are full.
  if (fails_.size() + until_.size() >= kTracked) sweepLocked(now);
  // A live lockout refuses the address before the code is compared. One whose end time has been
  // reached falls through and is erased below.
  if (auto u = until_.find(addr); u != until_.end() && now < u->second) return {false, true};
  auto f = fails_.find(addr);
  // If the tables are still full after the sweep, an address with no failure list is reported as
  // locked out, even with the right code. An address already in fails_ is still checked.
  if (f == fails_.end() && fails_.size() + until_.size() >= kTracked) return {false, true};
  until_.erase(addr);
  if (sameBytes(normal(typed), normal(code_))) {
    if (f != fails_.end()) fails_.erase(f);
    return {true, false};
  }
  // Rebuilt newest first: now, then earlier failures younger than kGuessWindow. Stale failures
  // drop out at each new one.
  std::vector<base::Time> list{now};
  if (f != fails_.end())
    for (base::Time t : f->second)
      if (now - t < kGuessWindow) list.push_back(t);
  // Wrong codes at 0, 30, 60, 90 and 120 s give lists of one to five entries. The fifth reaches
  // kGuesses and locks the address until 120 s plus ten minutes.
  if (list.size() < kGuesses) {
    fails_[addr] = std::move(list);
    return {false, false};
  }
  // Dropping the list on lockout makes counting start from zero once the lock ends.
  until_[addr] = now + kGuessWindow;
  fails_.erase(addr);
  return {false, true};
}

void Join::sweep(base::Time now) {
  std::lock_guard lock(mu_);
  sweepLocked(now);
}

void Join::sweepLocked(base::Time now) {
  // Lists are newest first, so an entry goes once even its newest failure is a full window old. A
  // lockout goes once its end time is not after now.
  std::erase_if(fails_, [&](const auto& e) { return e.second.empty() || now - e.second.front() >= kGuessWindow; });
  std::erase_if(until_, [&](const auto& e) { return !(e.second > now); });
}

std::size_t Join::tracked() const {
  std::lock_guard lock(mu_);
  return fails_.size() + until_.size();
}

std::string normal(std::string_view typed) {
  std::string out;
  // Only space, tab and hyphen are removed after trimming; other characters such as '_' stay.
  for (char c : base::ToUpper(base::TrimSpace(typed)))
    if (c != ' ' && c != '\t' && c != '-') out.push_back(c);
  return out;
}

base::Result<std::string> makeCode() {
  std::string picked;
  // Sixteen bytes are drawn per round until six characters are kept; extra bytes in the last round
  // are skipped.
  while (picked.size() < 6) {
    auto [bytes, err] = base::RandomBytes(16);
    if (err) return {std::string(), err};
    for (unsigned char b : bytes) {
      // 250 is the largest multiple of 25 that a byte holds: bytes above it
      // would favour the first characters.
      if (b > 249 || picked.size() == 6) continue;
      // The 250 kept values spread over 25 characters give each character exactly ten byte values.
      picked.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return {picked.substr(0, 3) + "-" + picked.substr(3), base::Error()};
}

base::Result<std::shared_ptr<Join>> ReadJoin(const std::filesystem::path& folder) {
  auto [bytes, err] = readFile(folder / kJoinFile);
  if (err) return {nullptr, err};
  // Unlike LoadJoin, a missing file comes back as an error and nothing is created.
  return decodeJoin(bytes, base::SystemClock());
}

base::Result<std::shared_ptr<Join>> LoadJoin(const std::filesystem::path& folder, base::Clock now) {
  auto [bytes, err] = readFile(folder / kJoinFile);
  if (!err) return decodeJoin(bytes, std::move(now));
  // Other read errors stop here. A file that fails to decode has already returned ErrNotJoinCode,
  // so an existing file is never overwritten.
  if (!base::Is(err, ErrNoJoinFile)) return {nullptr, err};
  auto [key, kerr] = base::RandomBytes(kKeySize);
  if (kerr) return {nullptr, kerr};
  auto [code, cerr] = makeCode();
  if (cerr) return {nullptr, cerr};
  base::json::Writer w;
  w.BeginObject().Key("code").String(code).Key("key").String(base::Base64Encode(key)).EndObject();
  // On a failed write no Join is returned, so a code is never used unless it was stored.
  if (auto werr = writeOwnerOnly(folder / kJoinFile, w.Text())) return {nullptr, werr};
  return {std::make_shared<Join>(std::move(code), std::move(key), std::move(now)), base::Error()};
}

}  // namespace tallywick::web
