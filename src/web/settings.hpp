// What the page may ask of the program beyond what the hub shows: open and
// save settings, stop, dismiss the notice, validate, diagnostics. The node
// manager implements it; every operation runs on the network thread and may
// wait (a save stops and starts nodes).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <tuple>

#include "base/error.hpp"
#include "config/config.hpp"
#include "web/request.hpp"

namespace tallywick::web {

class Settings {
 public:
  virtual ~Settings() = default;
  // The diagnostics report.
  virtual boost::asio::awaitable<base::Result<std::string>> Diagnostics() = 0;
  // Dismisses the reference file notice.
  virtual boost::asio::awaitable<void> Dismiss() = 0;
  // The form of node change.node (an empty one when change.add) and the
  // server-wide settings.
  virtual boost::asio::awaitable<std::tuple<config::Form, config::Global, base::Error>> Open(const Change& change) = 0;
  // Saves a node form and/or the server-wide settings; neither removes the
  // node. The key of the tab that now shows the node (0 when none does).
  virtual boost::asio::awaitable<base::Result<int>> Save(const Change& change) = 0;
  // Stops the whole program.
  virtual boost::asio::awaitable<void> Stop() = 0;
  // Starts a busted-spot check of the node in tab key; the error says why it cannot.
  virtual boost::asio::awaitable<base::Error> Validate(int key) = 0;
};

}  // namespace tallywick::web
