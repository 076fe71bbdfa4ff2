/*
 * Turns a machine ID into an Auth: New reads the ID through a reader, clean checks and normalises
 * it, and the Auth then hashes it into fingerprints while passing each tag request to the tag
 * library with its stored words.
 */
#include "auth/auth.hpp"

#include "auth/tags.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "platform/machine_id.hpp"

namespace tallywick::auth {

const base::Error ErrNoMachineID = base::Error::Sentinel("this host has none");

Auth::Auth(std::string machine, TagWords words) : machine_(std::move(machine)), words_(std::move(words)) {}

std::string Auth::Fingerprint(std::string_view spotterID) const {
  // Upper-casing first makes "q1abc" and "Q1ABC" give the same digest on one computer.
  std::string text = base::ToUpper(spotterID);
  text += '@';
  text += machine_;
  return base::MD5Hex(text);
}

std::string Auth::IDTag(std::string_view signIn) const { return ShortHash(signIn, words_); }

std::string Auth::LogTag(std::string_view spotterID, std::string_view message, base::Time at, double sent) const {
  return LogHash(spotterID, message, at, sent);
}

std::string Auth::SpotTag(const std::vector<std::vector<std::string>>& rows) const {
  std::vector<std::string> calls;
  calls.reserve(rows.size());
  for (const auto& row : rows) {
    // One short row empties the whole batch's tag, not just that row's part.
    if (row.size() < 2) return {};  // a row without a call column has no call
    calls.push_back(row[1]);
  }
  return SpotHash(calls);
}

Cleaned clean(std::string_view raw) {
  std::string id = base::ToLower(base::TrimSpace(raw));
  // Length is checked after trimming, so surrounding white space never counts; a 36-character
  // dashed ID and a 32-digit plain one both pass.
  if (id.size() < 32 || id.size() > 36) return {};
  for (char c : id) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex && c != '-') return {};
  }
  return {std::move(id), true};
}

base::Result<Auth> New(TagWords words) { return New(platform::MachineID, std::move(words)); }

base::Result<Auth> New(const MachineIDReader& read, TagWords words) {
  auto [raw, err] = read();
  if (err) return {Auth(""), base::Wrap("machine ID", err)};
  auto c = clean(raw);
  // Wrapping the sentinel keeps base::Is(err, ErrNoMachineID) true for a refused value, while the
  // text gains the "machine ID: " prefix.
  if (!c.ok) return {Auth(""), base::Wrap("machine ID", ErrNoMachineID)};
  return {Auth(std::move(c.id), std::move(words)), base::Error()};
}

}  // namespace tallywick::auth
