// A Settings for tests: records what the page asked and answers as told.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "web/settings.hpp"

namespace tallywick::web::testing {

// Records each operation's name in calls, with the key for Validate ("validate 4"). Open and Save
// also keep the Change they got in last.
struct FakeSettings : Settings {
  std::vector<std::string> calls;
  Change last;
  config::Form form;
  config::Global global;
  // Setting it makes every operation that can fail return it. Diagnostics then gives an empty text
  // and Save key 0 instead of report and key.
  base::Error err;  // returned by every operation that can fail
  int key = 0;
  std::string report = "the report";

  boost::asio::awaitable<base::Result<std::string>> Diagnostics() override {
    calls.push_back("diagnostics");
    co_return base::Result<std::string>{err ? std::string() : report, err};
  }
  boost::asio::awaitable<void> Dismiss() override {
    calls.push_back("dismiss");
    co_return;
  }
  boost::asio::awaitable<std::tuple<config::Form, config::Global, base::Error>> Open(const Change& c) override {
    calls.push_back("open");
    last = c;
    co_return std::tuple<config::Form, config::Global, base::Error>{form, global, err};
  }
  boost::asio::awaitable<base::Result<int>> Save(const Change& c) override {
    calls.push_back("save");
    last = c;
    co_return base::Result<int>{err ? 0 : key, err};
  }
  boost::asio::awaitable<void> Stop() override {
    calls.push_back("stop");
    co_return;
  }
  boost::asio::awaitable<base::Error> Validate(int k) override {
    calls.push_back("validate " + std::to_string(k));
    co_return err;
  }
};

}  // namespace tallywick::web::testing
