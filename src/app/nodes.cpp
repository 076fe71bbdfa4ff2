// The node manager: starting, restarting and stopping nodes, the page's
// requests, new reference lists and busted-spot checks.
#include "app/nodes.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <sstream>
#include <utility>

#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/watchers.hpp"
#include "base/offload.hpp"
#include "base/text.hpp"
#include "bust/archive.hpp"
#include "bust/bust.hpp"
#include "clock/clock.hpp"
#include "localtelnet/localtelnet.hpp"
#include "localtelnet/manager.hpp"
#include "platform/append_file.hpp"
#include "platform/system.hpp"
#include "qev/qev.hpp"
#include "runlog/runlog.hpp"

namespace tallywick::app {

// Refusals shared as sentinel values so a caller can recognise each one.
const base::Error ErrNodeGone = base::Error::Sentinel("the node is no longer there");
const base::Error ErrNoArchive = base::Error::Sentinel("qev.archive_url is not set");
const base::Error ErrNoSpotter = base::Error::Sentinel("the node has no spotter ID");
const base::Error ErrUploadOff = base::Error::Sentinel("the node's upload is off: it has no spots to check");
const base::Error ErrCheckRunning = base::Error::Sentinel("a check of this node is running");

namespace {

// A node's decision log: the file it appends to.
class decisionLog final : public runlog::Writer {
 public:
  // Takes ownership of an open file; Write after Close fails instead of using a released file.
  explicit decisionLog(std::unique_ptr<platform::AppendFile> f) : f_(std::move(f)) {}
  base::Error Write(std::string_view bytes) override {
    if (!f_) return base::Error("file already closed");
    return f_->Write(bytes).second;
  }
  // Closing releases the file and always succeeds, also when called again.
  base::Error Close() override {
    f_.reset();
    return {};
  }

 private:
  std::unique_ptr<platform::AppendFile> f_;
};

// Copies only the scp, badCalls and beacons switches.
spot::Filters listFilters(const config::Filters& f) {
  spot::Filters out;
  out.scp = f.scp;
  out.badCalls = f.badCalls;
  out.beacons = f.beacons;
  return out;
}

// {"a", "b"} gives "a; b"; an empty list gives "".
std::string joinFaults(const std::vector<std::string>& faults) {
  std::string out;
  for (const auto& f : faults) out += (out.empty() ? "" : "; ") + f;
  return out;
}

// The system's name as skimmerFolder takes it: "windows", "linux", ...
std::string systemName() {
  // Keeps the text before the first '/', or all of it when there is none.
  std::string s = platform::SystemText();
  return s.substr(0, s.find('/'));
}

// An empty feed counts as "sent".
std::string feedOf(const config::LocalTelnet& lt) { return lt.feed.empty() ? std::string("sent") : lt.feed; }

node::Config nodeConfig(const config::NodeConfig& nc) {
  node::Config c;
  c.spotterID = nc.spotterID;
  c.grid = nc.grid;
  c.name = nc.name;
  c.qth = nc.qth;
  c.showIP = nc.showIP;
  c.upload = nc.upload;
  c.url = nc.url;
  // Inputs and UDP sources keep their configured order.
  for (const auto& in : nc.inputs) c.inputs.push_back(skimmer::Config{in.addr, in.call, in.password, in.offset});
  for (const auto& u : nc.udp) c.udp.push_back(wsjtx::Config{u.port, u.software, u.calibration, u.offset});
  c.path.noBeacons = nc.noBeacons;
  c.path.scpOnly = nc.scpOnly;
  c.runLogName = nc.runLogName;
  return c;
}

}  // namespace

// One configured node.
struct nodes::running {
  std::string id;      // the spotter ID, upper case; may be empty
  config::Node conf;   // what it was started from, with its faults
  std::shared_ptr<web::Node> tab;
  std::unique_ptr<node::Node> node;   // none for a node with faults
  std::optional<base::Context> ctx;   // the node's scope; none when not started
  bool done = false;                  // the node's task has ended
  base::Waiters ended;
  bool checking = false;              // a busted-spot check runs; guarded by the lock
};

nodes::nodes(NodesConfig cfg)
    : cfg_(std::move(cfg)), tasks_(cfg_.ctx.GetExecutor()), checks_(cfg_.ctx.GetExecutor()) {}

nodes::~nodes() = default;

// Linear search by tab key; entries without a tab never match, and no match gives nullptr.
std::shared_ptr<nodes::running> nodes::byKey(int key) const {
  for (const auto& e : list_)
    if (e->tab && e->tab->Key() == key) return e;
  return nullptr;
}

std::vector<int> nodes::keys() const {
  std::vector<int> out;
  // An entry without a tab gives 0.
  for (const auto& e : list_) out.push_back(e->tab ? e->tab->Key() : 0);
  return out;
}

// The lock is held across the whole loop so no request sees a partly built list; start only spawns
// node tasks and does not wait for them.
asio::awaitable<void> nodes::startAll() {
  co_await mu_.acquire();
  Held held(mu_);
  for (const auto& n : cfg_.file.nodes) start(nullptr, n);
}

// Must run under mu_. The new entry takes old's place in the list, keeping its position, or is
// appended when old is null or already gone; an entry with faults is only listed, never given a
// context or task.
std::shared_ptr<nodes::running> nodes::start(const std::shared_ptr<running>& old, config::Node n) {
  auto e = std::make_shared<running>();
  e->id = n.spotterID;
  e->conf = n;
  // The old entry's tab is handed to the hub with the new ID and faults.
  e->tab = cfg_.hub->Add(old ? old->tab : nullptr, n.spotterID, n.faults);
  auto at = old ? std::find(list_.begin(), list_.end(), old) : list_.end();
  if (at != list_.end()) {
    *at = e;
  } else {
    list_.push_back(e);
  }
  base::Logger log = cfg_.log.With("node", e->id);
  if (!n.faults.empty()) {
    log.Warn("not configured", {{"why", joinFaults(n.faults)}});
    return e;
  }

  // A child of the server context: cancelling it stops only this node, while cancelling the server
  // context stops every node.
  e->ctx = cfg_.ctx.Child();
  node::Config c = nodeConfig(cfg_.file.Node(n));
  c.path.beacons = cfg_.lists.beacons;
  c.path.scp = cfg_.lists.scp;
  c.path.badCalls = cfg_.lists.bad;
  clock::Clock* clk = cfg_.clock;
  // Only the pointer is captured; NodesConfig's contract keeps the clock alive longer than the
  // manager.
  if (clk) c.now = [clk] { return clk->Now(); };
  if (app::files* f = cfg_.files) c.files = [f](std::vector<qev::File> offers) { f->told(std::move(offers)); };
  c.dataDir = cfg_.data;
  // The node's tab always watches; the local telnet source for this ID joins when telnet is set.
  std::vector<std::shared_ptr<node::Watcher>> members{e->tab};
  if (cfg_.telnet) members.push_back(cfg_.telnet->Source(e->id));
  c.watch = std::make_shared<Watchers>(std::move(members));

  base::Error err;
  std::shared_ptr<runlog::Writer> decisions;
  if (cfg_.decisions) {
    auto path = cfg_.data / (node::FileName(e->id) + "_decisions.log");
    // A decision log that cannot be opened becomes the node's end error: no node is created and
    // the task reports it as stopped.
    auto [f, oerr] = platform::AppendFile::Open(path.string(), platform::AppendFile::Access::Everyone);
    if (oerr) {
      err = oerr;
    } else {
      decisions = std::make_shared<decisionLog>(std::move(f));
      c.decisions = decisions;
    }
  }
  // Read before c is moved into node::New.
  std::size_t inputs = c.inputs.size() + c.udp.size();
  std::string upload = c.upload, url = c.url;
  if (!err) e->node = node::New(*cfg_.client, log, std::move(c), cfg_.options);

  // The task holds e by shared pointer, so the entry stays valid after a save drops it from the
  // list.
  tasks_.Spawn([this, e, log, err, decisions, inputs, upload, url]() -> asio::awaitable<void> {
    base::Error end = err;
    if (!end) {
      log.Info("starting", {{"upload", upload}, {"qev", url}, {"inputs", static_cast<unsigned long>(inputs)}});
      end = co_await e->node->Run(*e->ctx);
    }
    if (end) {
      log.Error("node stopped", {{"err", end}});
      e->tab->Stopped(end);
      std::lock_guard lock(emu_);
      // errs_ is appended in the order node tasks end, under emu_ only.
      errs_.push_back(end);
    }
    // Closed only after Run has returned, so the node no longer writes to it.
    if (decisions) decisions->Close();
    // done is set before the wake-up, so a woken stopEntry sees it true and leaves its loop.
    e->done = true;
    e->ended.NotifyAll();
  });
  return e;
}

// An entry without a context was never started and has nothing to wait for; the loop re-checks
// done after every wake-up.
asio::awaitable<void> nodes::stopEntry(running& e) {
  if (!e.ctx) co_return;
  e.ctx->Cancel();
  while (!e.done) co_await e.ended.Park();
}

// Every started node except but and those with faults is stopped first, then all are started again
// with their own settings, so they take the lists and filter switches now in cfg_; but is left to
// the caller.
asio::awaitable<void> nodes::again(const std::shared_ptr<running>& but) {
  std::vector<std::shared_ptr<running>> noted;
  for (const auto& e : list_) {
    if (e == but || !e->conf.faults.empty()) continue;
    co_await stopEntry(*e);
    noted.push_back(e);
  }
  for (const auto& e : noted) start(e, e->conf);
}

// Waits for cancellation, stops every node under the lock, joins the errors, then waits for the
// reference files, the checks and the node tasks in that order.
asio::awaitable<base::Error> nodes::wait() {
  co_await cfg_.ctx.Done();
  {
    co_await mu_.acquire();
    Held held(mu_);
    for (auto& e : list_) co_await stopEntry(*e);
  }
  base::Error joined;
  {
    std::lock_guard lock(emu_);
    joined = base::Join(errs_);
  }
  if (cfg_.files) co_await cfg_.files->Wait();
  co_await checks_.Wait();
  co_await tasks_.Wait();
  co_return joined;
}

// Runs on a worker: only bcn.csv and MASTER.SCP are parsed here, and one that fails to parse gets
// its error and is left out; any other successful download is passed on unchecked.
void nodes::useFiles(std::vector<got>& downloads) {
  // The lists are read here, on the worker, from the downloaded bytes.
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    got& d = downloads[i];
    if (d.err) continue;
    if (d.name == "bcn.csv" || d.name == "MASTER.SCP") {
      std::istringstream in(d.b);
      base::Error err = d.name == "bcn.csv" ? spot::ReadBeacons(in).second : spot::ReadCalls(in).second;
      if (err) {
        d.err = err;
        continue;
      }
    }
    ready.push_back(i);
  }
  if (ready.empty()) return;
  // Blocks the worker until install finishes on the network executor; called from the network
  // thread, it would wait on a coroutine that needs that same thread.
  std::promise<void> finished;
  asio::co_spawn(cfg_.ctx.GetExecutor(), install(downloads, std::move(ready)),
                 [&finished](std::exception_ptr) { finished.set_value(); });
  finished.get_future().wait();
}

// downloads stays valid across the awaits only because useFiles blocks until this coroutine ends.
asio::awaitable<void> nodes::install(std::vector<got>& downloads, std::vector<std::size_t> ready) {
  co_await mu_.acquire();
  Held held(mu_);
  bool replaced = false;
  for (std::size_t i : ready) {
    got& d = downloads[i];
    // Once stopping, the remaining downloads are marked ErrStopping and not placed.
    if (cfg_.ctx.Cancelled()) {
      d.err = ErrStopping;
      continue;
    }
    if (auto err = d.place(cfg_.data)) {
      d.err = err;
      continue;
    }
    std::istringstream in(d.b);
    if (d.name == "bcn.csv") {
      cfg_.lists.beacons = std::make_shared<const spot::Beacons>(spot::ReadBeacons(in).first);
      replaced = true;
    } else if (d.name == "MASTER.SCP" && cfg_.file.TheFilters().scp) {
      cfg_.lists.scp = std::make_shared<const spot::Calls>(spot::ReadCalls(in).first);
      replaced = true;
    }
  }
  if (!replaced) co_return;
  // Only nodes that exist and have not ended get the new lists.
  for (const auto& e : list_)
    if (e->node && !e->done) e->node->SetLists(cfg_.lists.beacons, cfg_.lists.scp);
}

// The snapshot and settings are copied into the coroutine frame first; the offloaded lambda takes
// them by reference, and they live until the await returns.
asio::awaitable<base::Result<std::string>> nodes::Diagnostics() {
  web::Snapshot snap = cfg_.hub->Snapshot();
  auto data = cfg_.data.string();
  int port = cfg_.port;
  base::Logger log = cfg_.log;
  // The log files are read off the network thread: they may hold 20 MiB.
  std::string text = co_await base::Offload(
      cfg_.work, [&] { return diagnostics(snap, data, port, base::Now(), log); });
  co_return base::Result<std::string>{std::move(text), {}};
}

asio::awaitable<void> nodes::Dismiss() {
  if (cfg_.files) cfg_.files->dismiss();
  co_return;
}

// Editing locates the entry by tab key and passes its ID and list position; adding looks up no
// node. A failed form read returns an empty form and global.
asio::awaitable<std::tuple<config::Form, config::Global, base::Error>> nodes::Open(const web::Change& change) {
  co_await mu_.acquire();
  Held held(mu_);
  config::Change c;
  c.add = change.add;
  if (!change.add) {
    auto e = byKey(change.node);
    if (!e) co_return std::tuple{config::Form{}, config::Global{}, ErrNodeGone};
    c.opened = e->id;
    c.at = static_cast<int>(std::find(list_.begin(), list_.end(), e) - list_.begin());
  }
  auto data = cfg_.data.string();
  auto [form, err] = config::Open(data, c);
  if (err) co_return std::tuple{config::Form{}, config::Global{}, err};
  auto [global, gerr] = config::OpenGlobal(data);
  co_return std::tuple{std::move(form), std::move(global), gerr};
}

asio::awaitable<base::Result<int>> nodes::Save(const web::Change& change) {
  co_await mu_.acquire();
  Held held(mu_);
  if (cfg_.ctx.Cancelled()) co_return base::Result<int>{0, ErrStopping};

  config::Change c;
  c.opened = change.opened;
  c.form = change.form;
  c.add = change.add;
  c.global = change.global;

  std::shared_ptr<running> old;
  if (change.add) {
    if (!change.form) co_return base::Result<int>{0, ErrNodeGone};
  } else if (change.form || !change.global) {
    // The entry with the opened ID whose tab key equals change.node wins; otherwise a single entry
    // with that ID is used. With [A key 3, A key 5], node 5 picks the second; node 9 meets a
    // second A before any key match and is refused as ambiguous.
    std::shared_ptr<running> candidate;
    for (const auto& e : list_) {
      if (e->id != change.opened) continue;
      if (e->tab && e->tab->Key() == change.node) {
        old = e;
        break;
      }
      if (candidate) co_return base::Result<int>{0, ErrNodeGone};
      candidate = e;
    }
    if (!old) old = candidate;
    if (!old) co_return base::Result<int>{0, ErrNodeGone};
    c.at = static_cast<int>(std::find(list_.begin(), list_.end(), old) - list_.begin());
  }
  // The IDs of every other named node go to config::Save.
  for (const auto& e : list_)
    if (e != old && !e->id.empty()) c.taken.push_back(e->id);

  // What the save's check accepted, held until the file is written.
  std::optional<config::LocalTelnet> local;
  std::optional<config::Filters> switched;
  // readFilters works on this copy, so a failed save leaves cfg_.lists unchanged; it is committed
  // only after the save succeeds.
  spot::lists lists = cfg_.lists;
  bool readied = false;
  // Called during config::Save with the settings its check accepted; readied records that Ready
  // ran, so a failed save can Drop it.
  c.ready = [&](const config::LocalTelnet& lt, const std::optional<config::Filters>& f) -> base::Error {
    local = lt;
    switched = f;
    std::vector<base::Error> errs;
    if (f) errs.push_back(lists.readFilters(cfg_.data, listFilters(*f)));
    if (cfg_.local) {
      readied = true;
      errs.push_back(cfg_.local->Ready(lt));
    }
    return base::Join(errs);
  };

  auto [saved, err] = config::Save(cfg_.data.string(), c);
  if (err) {
    if (readied) cfg_.local->Drop();
    cfg_.log.Warn("settings not saved", {{"err", err}});
    co_return base::Result<int>{0, err};
  }

  cfg_.lists = lists;
  if (change.global && local && cfg_.local) co_await cfg_.local->Apply(*local);
  // The edited or removed node is stopped before it is restarted or erased.
  if (old) co_await stopEntry(*old);
  // Switching a filter restarts every other started node; old is restarted below when a form was
  // saved.
  if (switched) {
    cfg_.file.SetFilters(*switched);
    co_await again(old);
  }
  if (change.global) {
    const config::Global& g = *change.global;
    // The folder setting is trimmed before skimmerFolder builds the path.
    if (g.folder && cfg_.files)
      cfg_.files->setFolder(skimmerFolder(systemName(), base::TrimSpace(*g.folder), cfg_.appData));
    if (g.log && cfg_.level) setLogLevel(*cfg_.level, *g.log);
    web::Rules rules;
    // The feed comes from the settings just accepted, else from the file as read at start.
    rules.feed = local ? feedOf(*local) : feedOf(cfg_.file.localTelnet);
    rules.filters = cfg_.file.TheFilters();
    cfg_.hub->SetRules(rules);
  }

  if (change.form) {
    // start replaces old in place; the page gets the new entry's tab key.
    auto e = start(old, std::move(saved));
    co_return base::Result<int>{e->tab->Key(), {}};
  }
  // Neither form nor global, with an old entry: a removal, erased from the hub and the list.
  if (!change.global && old) {
    cfg_.log.Info("removed", {{"node", old->id}});
    cfg_.hub->Remove(old->tab);
    list_.erase(std::find(list_.begin(), list_.end(), old));
  }
  co_return base::Result<int>{0, {}};
}

asio::awaitable<void> nodes::Stop() {
  cfg_.log.Info("told to stop");
  // Only cancels; wait() does the stopping.
  cfg_.ctx.Cancel();
  co_return;
}

asio::awaitable<base::Error> nodes::Validate(int key) {
  std::shared_ptr<running> e;
  {
    // All refusals are checked under the lock, and checking is set there, so a second request for
    // the same node is refused until the task clears it.
    co_await mu_.acquire();
    Held held(mu_);
    e = byKey(key);
    if (!e) co_return ErrNodeGone;
    if (!cfg_.archive) co_return ErrNoArchive;
    if (e->id.empty()) co_return ErrNoSpotter;
    if (e->conf.qev.upload == node::UploadOff) co_return ErrUploadOff;
    if (e->checking) co_return ErrCheckRunning;
    e->checking = true;
  }
  web::Validation started;
  started.running = true;
  // The tab shows the check as running before the task starts.
  e->tab->Validated(started);
  checks_.Spawn([this, e]() -> asio::awaitable<void> {
    auto [v, err] = co_await validate(e->id, e->conf.qev.upload);
    base::Logger log = cfg_.log.With("node", e->id);
    web::Validation out;
    if (err) {
      log.Warn("busted spots check", {{"err", err}});
      out.error = err.Text();
    } else {
      out = std::move(v);
      if (out.result) {
        const bust::Result& r = *out.result;
        log.Info("busted spots check", {{"day", r.day},
                                        {"source", r.source},
                                        {"spots", r.spots},
                                        {"confirmed", r.confirmed},
                                        {"busted", r.busted}});
      }
    }
    out.running = false;
    e->tab->Validated(out);
    // No Held guard here, so the lock is taken and released by hand around the flag.
    co_await mu_.acquire();
    e->checking = false;
    mu_.release();
  });
  co_return base::Error{};
}

asio::awaitable<base::Result<web::Validation>> nodes::validate(std::string id, std::string upload) {
  using Out = base::Result<web::Validation>;
  // Without a clock the system time is used; whether the time is synced is not used.
  auto [now, synced] = cfg_.clock ? cfg_.clock->Now() : std::pair{base::Now(), false};
  (void)synced;
  // The archive's day is fetched on the network thread, under the server context.
  auto [dated, err] = co_await cfg_.archive->Day(cfg_.ctx, now);
  if (err) co_return Out{{}, err};
  auto data = cfg_.data;
  // A dry upload takes the node's own spots from its run logs instead of the archive.
  bool dry = upload == node::UploadDry;
  // Reading the archive and scoring take seconds: they run on the worker.
  co_return co_await base::Offload(cfg_.work, [&]() -> Out {
    std::string source = "archive";
    std::optional<std::vector<bust::Spot>> own;
    if (dry) {
      auto [list, rerr] = bust::RunLogs(data, id, dated.day);
      if (rerr) return Out{{}, rerr};
      own = std::move(list);
      source = "run log";
    }
    auto [loaded, rerr] = bust::Read(dated.path, id, dated.day, std::move(own));
    if (rerr) return Out{{}, rerr};
    web::Validation v;
    v.result = bust::Score(dated.day, source, loaded.own, loaded.index);
    return Out{std::move(v), {}};
  });
}

}  // namespace tallywick::app
