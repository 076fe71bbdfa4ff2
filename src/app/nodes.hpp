// The node manager: owns the running nodes of the server. It starts every
// configured node, is the page's Settings (it opens and saves the settings
// forms and restarts exactly the nodes a saved change concerns, removes nodes,
// starts busted-spot checks, builds the diagnostics report, stops the
// program), takes new reference lists from the reference file manager, and at
// the end stops every node and reports those that failed.
//
// Threads: everything runs on the network thread, except useFiles (called by
// the reference file manager's worker) and the scoring of a check (on the
// worker executor). One coroutine lock guards the node list, the lists in
// use and the filter switches; it is held across a whole save, so two saves
// never interleave and no request sees half a change. A plain mutex guards
// only the errors of ended nodes, and is always taken after the lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/files.hpp"
#include "app/lock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/task_group.hpp"
#include "config/config.hpp"
#include "node/node.hpp"
#include "spot/lists.hpp"
#include "web/hub.hpp"
#include "web/settings.hpp"

namespace tallywick::bust {
class Archive;
}
namespace tallywick::clock {
class Clock;
}
namespace tallywick::localtelnet {
class Server;
class Manager;
}  // namespace tallywick::localtelnet
namespace tallywick::qev {
class Client;
}

namespace tallywick::app {

namespace asio = boost::asio;

// Refusals of the page's requests.
extern const base::Error ErrNodeGone;       // "the node is no longer there"
extern const base::Error ErrNoArchive;      // "qev.archive_url is not set"
extern const base::Error ErrNoSpotter;      // "the node has no spotter ID"
extern const base::Error ErrUploadOff;      // "the node's upload is off: it has no spots to check"
extern const base::Error ErrCheckRunning;   // "a check of this node is running"

// What the node manager works with. Everything pointed at outlives it.
struct NodesConfig {
  explicit NodesConfig(base::Context c) : ctx(std::move(c)) {}

  base::Context ctx;  // the server context; Stop cancels it
  std::filesystem::path data;  // the data folder, absolute
  bool decisions = false;      // -decisions: a decision log per node
  base::Logger log;
  config::File file;  // as read at start; only its filter switches change later
  spot::lists lists;  // the reference lists in use
  clock::Clock* clock = nullptr;
  qev::Client* client = nullptr;  // the upload client, shared by every node
  web::Hub* hub = nullptr;
  localtelnet::Server* telnet = nullptr;
  localtelnet::Manager* local = nullptr;
  app::files* files = nullptr;      // may be null (tests)
  bust::Archive* archive = nullptr;  // null: "qev" "archive_url" is not set
  std::shared_ptr<base::LevelVar> level;
  int port = 0;  // the page's port, for the diagnostics report
  // Runs the scoring of checks and the reading of the diagnostics report.
  asio::any_io_executor work;
  // The nodes' periods; tests shorten them.
  node::Options options;
  // The environment variable APPDATA, for CW Skimmer's folder.
  std::string appData;
};

class nodes final : public web::Settings {
 public:
  explicit nodes(NodesConfig cfg);
  ~nodes() override;
  nodes(const nodes&) = delete;
  nodes& operator=(const nodes&) = delete;

  // Starts every configured node in the file's order; nodes with faults are
  // listed but not run.
  asio::awaitable<void> startAll();
  // Waits for the server context to end, stops every node, waits for the
  // reference downloads and the checks, and returns the errors with which
  // node tasks ended, joined in the order they ended.
  asio::awaitable<base::Error> wait();

  // Places finished downloads and hands new lists to the running nodes.
  // Called from a worker thread, never from the network thread; it waits
  // for the manager's lock there.
  void useFiles(std::vector<got>& downloads);

  // The page's requests.
  asio::awaitable<base::Result<std::string>> Diagnostics() override;
  asio::awaitable<void> Dismiss() override;
  asio::awaitable<std::tuple<config::Form, config::Global, base::Error>> Open(const web::Change& change) override;
  asio::awaitable<base::Result<int>> Save(const web::Change& change) override;
  asio::awaitable<void> Stop() override;
  asio::awaitable<base::Error> Validate(int key) override;

  // The tab keys of the entries, in list order (tests).
  std::vector<int> keys() const;

  struct running;

 private:
  asio::awaitable<void> stopEntry(running& e);
  std::shared_ptr<running> start(const std::shared_ptr<running>& old, config::Node n);
  asio::awaitable<void> again(const std::shared_ptr<running>& but);
  asio::awaitable<void> install(std::vector<got>& downloads, std::vector<std::size_t> ready);
  asio::awaitable<base::Result<web::Validation>> validate(std::string id, std::string upload);
  std::shared_ptr<running> byKey(int key) const;

  NodesConfig cfg_;
  Lock mu_;
  std::vector<std::shared_ptr<running>> list_;
  std::mutex emu_;
  std::vector<base::Error> errs_;  // guarded by emu_
  base::TaskGroup tasks_;          // the node tasks
  base::TaskGroup checks_;         // the busted-spot checks
};

}  // namespace tallywick::app
