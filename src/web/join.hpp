// The join code that lets other computers use the page, and the access record
// that says who may use it. Plain C++: the request filter's fuzz target links it.
//
// The code (six characters of an unambiguous alphabet) and a random key are
// made once per installation and kept in the data folder's join_code file. A
// browser that enters the code gets a cookie whose value is a tag that only
// the key's holder can make. Wrong codes are counted per peer address, and an
// address that keeps guessing is locked out for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/timefmt.hpp"

namespace tallywick::web {

inline constexpr std::string_view kJoinFile = "join_code";
inline constexpr std::string_view kCookie = "tallywick7";
// Letters and digits that cannot be mistaken for one another.
inline constexpr std::string_view kAlphabet = "ACDEFGHJKMNPQRTUVWXY34679";
inline constexpr std::size_t kKeySize = 32;
// The failure tables hold at most this many addresses together.
inline constexpr std::size_t kTracked = 4096;
// Five wrong codes within this long lock an address out for as long again.
inline constexpr std::chrono::minutes kGuessWindow{10};
inline constexpr std::size_t kGuesses = 5;

extern const base::Error ErrNotJoinCode;  // "join_code is not a join code: delete it, and a new one is made at the next start"
// Wrapped into the read error when join_code does not exist.
extern const base::Error ErrNoJoinFile;

class Join {
 public:
  Join(std::string code, std::string key, base::Clock now = base::SystemClock());
  Join(const Join&) = delete;
  Join& operator=(const Join&) = delete;

  // The code as shown to the operator ("ACD-EFG").
  const std::string& Code() const { return code_; }
  const std::string& Key() const { return key_; }

  // The cookie value: HMAC-SHA256 keyed with the key over a fixed text, in
  // URL-safe base64 without padding (43 characters).
  std::string token() const;
  // Whether the first "tallywick7" cookie among these Cookie header values
  // holds the token, compared in constant time.
  bool remembered(const std::vector<std::string_view>& cookieHeaders) const;
  // One typed code from a peer address: (the code is right, the address is
  // locked out). A locked-out address is refused even with the right code.
  std::pair<bool, bool> try_(const std::string& addr, std::string_view typed);
  // Forgets failures and lockouts that no longer count at now.
  void sweep(base::Time now);

  // The number of addresses in the failure tables together.
  std::size_t tracked() const;

 private:
  void sweepLocked(base::Time now);

  const std::string code_;
  const std::string key_;
  const base::Clock now_;

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::vector<base::Time>> fails_;  // newest first
  std::unordered_map<std::string, base::Time> until_;
};

// The join record of folder's join_code. The read error comes back as the
// system gives it (wrapping ErrNoJoinFile when there is no such file); a file
// that does not hold a join code gives ErrNotJoinCode.
base::Result<std::shared_ptr<Join>> ReadJoin(const std::filesystem::path& folder);
// ReadJoin; when there is no join_code yet, a new code and key written to it
// (owner-only, through a temporary file and a rename).
base::Result<std::shared_ptr<Join>> LoadJoin(const std::filesystem::path& folder, base::Clock now = base::SystemClock());

// A new join code, every character drawn evenly from the alphabet by the
// system's secure random source.
base::Result<std::string> makeCode();
// The code as compared: trimmed, upper case, without spaces, tabs and hyphens.
std::string normal(std::string_view typed);

// Who may use the page. In local mode only addresses is set, with the one
// loopback address; with network access on everything is set.
struct Access {
  std::shared_ptr<Join> join;          // none: this computer only. Never in JSON.
  std::string code;                    // "code", omitted when empty: the join code as shown
  std::vector<std::string> addresses;  // "addresses": the page's URLs
  // A fresh list of the page's URLs, or none. Not in JSON.
  std::function<std::vector<std::string>()> lookup;
  // Whether a host name or address without port names this computer, or none.
  std::function<bool(std::string_view host)> hosts;
  // Whether an IP address is one of this computer's own, or none.
  std::function<bool(std::string_view ip)> own;
};

}  // namespace tallywick::web
