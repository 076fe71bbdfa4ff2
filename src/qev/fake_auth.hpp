// A tag maker for tests: fixed tags, no tag where the real one gives none,
// and a record of what it was asked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qev/records.hpp"

namespace tallywick::qev::fake {

// Each override records its arguments under mu before answering, so tests may call it from several
// threads and then read the records.
struct Auth : qev::Auth {
  static constexpr const char* fingerprint = "0123456789abcdef0123456789abcdef";
  static constexpr const char* idTag = "1a2b3c4d";
  static constexpr const char* spotTag = "5e6f7a8b";
  static constexpr const char* logTag = "9c0d1e2f";

  std::string Fingerprint(std::string_view spotterID) const override {
    std::lock_guard lock(mu);
    fingerprinted.emplace_back(spotterID);
    return fingerprint;
  }
  std::string IDTag(std::string_view signIn) const override {
    std::lock_guard lock(mu);
    signIns.emplace_back(signIn);
    // No tag for an empty sign-in, which lets tests drive a builder to ErrNoTag.
    return signIn.empty() ? "" : idTag;
  }
  std::string LogTag(std::string_view spotterID, std::string_view message, base::Time, double sent) const override {
    std::lock_guard lock(mu);
    logs.push_back({std::string(spotterID), std::string(message)});
    sentTimes.push_back(sent);
    // An empty spotter or an empty message gives no tag.
    return spotterID.empty() || message.empty() ? "" : logTag;
  }
  std::string SpotTag(const std::vector<Row>& r) const override {
    std::lock_guard lock(mu);
    // Only the last batch is kept; each call replaces rows.
    rows = r;
    if (r.empty()) return "";
    // No tag when a row lacks a second field or has it empty.
    for (const auto& row : r)
      if (row.size() < 2 || row[1].empty()) return "";
    return spotTag;
  }

  // The records are mutable because the overrides are const; mu guards every record below.
  mutable std::mutex mu;
  mutable std::vector<std::string> fingerprinted;
  mutable std::vector<std::string> signIns;
  mutable std::vector<std::pair<std::string, std::string>> logs;
  mutable std::vector<double> sentTimes;
  mutable std::vector<Row> rows;
};

}  // namespace tallywick::qev::fake
