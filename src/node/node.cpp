// Making a node, running it, its loop and its timers, and the hand-over of
// reference lists.
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/text.hpp"
#include "node/internal.hpp"

namespace tallywick::node {

namespace {

// The recent-sightings file of a busy node holds some megabytes; anything far
// larger is not one of ours.
constexpr std::size_t kMaxRecent = 64 << 20;

// The system's words for an errno value, starting lower case as our texts do.
std::string words(int e) {
  std::string s = std::error_code(e, std::generic_category()).message();
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = char(s[0] - 'A' + 'a');
  return s;
}

Now systemNow() {
  return [] { return std::pair<base::Time, bool>(base::Now(), false); };
}

}  // namespace

std::string FileName(std::string_view spotterID) {
  std::string out(spotterID);
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  return out;
}

Node::Impl::Impl(qev::Client& c, base::Logger l, Config conf, Options o)
    : cfg(std::move(conf)), opts(std::move(o)), client(c), log(std::move(l)) {
  if (!cfg.now) cfg.now = systemNow();
  url = cfg.url;
  inputs.reserve(cfg.inputs.size() + cfg.udp.size());
  for (const auto& t : cfg.inputs) {
    input in;
    in.cfg = t;
    inputs.push_back(std::move(in));
  }
  for (const auto& u : cfg.udp) {
    input in;
    in.cfg.addr = ":";  // u.Addr(), spelt out: GCC 12 warns falsely about its inlined form
    in.cfg.addr += std::to_string(u.port);
    in.cfg.offset = u.offset;
    in.udp = u;
    // "WSJT-X 2.7.0": software WSJT-X, version 2.7.0, the sign-in the whole text.
    in.identity.software = u.software;
    in.identity.signIn = u.software;
    auto space = u.software.rfind(' ');
    if (space != std::string::npos && space > 0) {
      in.identity.software = u.software.substr(0, space);
      in.identity.version = u.software.substr(space + 1);
    }
    inputs.push_back(std::move(in));
  }
}

Node::Node(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Node::~Node() = default;

asio::awaitable<base::Error> Node::Run(base::Context ctx) { return impl_->Run(std::move(ctx)); }

void Node::SetLists(std::shared_ptr<const spot::Beacons> beacons, std::shared_ptr<const spot::Calls> scp) {
  impl_->setLists(std::move(beacons), std::move(scp));
}

std::unique_ptr<Node> New(qev::Client& client, base::Logger log, Config cfg, Options opts) {
  return std::make_unique<Node>(std::make_unique<Node::Impl>(client, std::move(log), std::move(cfg), std::move(opts)));
}

asio::awaitable<base::Error> Node::Impl::Run(base::Context c) {
  if (ran) co_return base::Error("the node has run already");
  ran = true;
  ctx = c;
  const auto& ex = c.GetExecutor();
  wg.emplace(ex);
  {
    std::lock_guard lock(lists->mu);
    lists->ex = ex;
  }

  recentFile = cfg.dataDir / (FileName(cfg.spotterID) + "_recent.json");
  if (auto err = readRecent()) co_return err;
  if (mode(UploadDry)) {
    if (auto err = co_await openRunLog()) co_return err;
    if (!run) co_return base::Error();  // stopped while waiting for a free name
  }

  startInputs();
  co_await loop();
  co_await wg->Wait();
  if (run) {
    logged(run->Close());
    run.reset();
  }
  co_return base::Error();
}

// Tries the run log's names as runlog::Log::Open does, but waits between
// attempts without holding up the network thread: the other nodes, the page
// and the local telnet server go on meanwhile.
asio::awaitable<base::Error> Node::Impl::openRunLog() {
  const std::string& name = cfg.runLogName.empty() ? cfg.spotterID : cfg.runLogName;
  base::Clock clock = [this] { return now(); };
  for (int attempt = 0; attempt < runlog::kOpenAttempts; ++attempt) {
    if (runlog::PausesBefore(attempt)) {
      bool waited = co_await base::Sleep(*ctx, opts.runLogPause);
      if (!waited) co_return base::Error();
    }
    auto [l, err] = runlog::Log::TryOpen(cfg.dataDir, name, cfg.spotterID, attempt, clock);
    if (!err) {
      run = std::move(l);
      co_return base::Error();
    }
    if (!base::Is(err, runlog::ErrNameTaken) || attempt + 1 == runlog::kOpenAttempts) co_return err;
  }
  co_return base::Error();
}

// Missing: start without a record. Unreadable: the node does not start.
// Undecodable: start without, with a warning.
base::Error Node::Impl::readRecent() {
  std::FILE* f = std::fopen(recentFile.c_str(), "rb");
  if (!f) {
    int e = errno;
    if (e == ENOENT) return {};
    return base::Errorf("duplicate record {}: {}", base::Quote(recentFile.string()), words(e));
  }
  std::string bytes;
  char buf[65536];
  bool tooLong = false;
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    bytes.append(buf, n);
    if (bytes.size() > kMaxRecent) {
      tooLong = true;
      break;
    }
    if (n < sizeof buf) break;
  }
  int e = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (e != 0) return base::Errorf("duplicate record {}: {}", base::Quote(recentFile.string()), words(e));
  base::Error err;
  if (tooLong) {
    err = base::Errorf("the file is larger than {} MiB", kMaxRecent >> 20);
  } else {
    err = cfg.path.SetRecent(bytes);
  }
  if (err) {
    log.Warn("duplicate record not read: starting without it", {{"err", err}});
  }
  return {};
}

void Node::Impl::startInputs() {
  const base::Context& c = *ctx;
  base::Clock clock = [this] { return now(); };
  for (auto& in : inputs) {
    if (in.udp) {
      auto h = makeUDPHandler(*this, in, c);
      wsjtx::Handler& hr = *h;
      udpHandlers.push_back(std::move(h));
      if (opts.udp) {
        wg->Spawn([f = opts.udp, c, u = *in.udp, &hr]() { return f(c, u, hr); });
      } else {
        wg->Spawn([c, u = *in.udp, &hr, clock]() -> asio::awaitable<void> {
          wsjtx::Input input(u, hr);
          input.now = clock;
          co_await input.Run(c);
        });
      }
      continue;
    }
    auto h = std::make_unique<telnetHandler>(*this, in, c);
    skimmer::Handler& hr = *h;
    telnetHandlers.push_back(std::move(h));
    if (opts.telnet) {
      wg->Spawn([f = opts.telnet, c, t = in.cfg, &hr]() { return f(c, t, hr); });
    } else {
      wg->Spawn([this, c, t = in.cfg, &hr, clock]() -> asio::awaitable<void> {
        skimmer::Input input(t, hr);
        input.retry = opts.retry;
        input.askEach = opts.askEach;
        input.gone = opts.gone;
        input.clock = clock;
        co_await input.Run(c);
      });
    }
  }
}

// Each timer runs as a task of its own and acts only while the loop runs, so
// nothing fires into a node that has left its loop.
void Node::Impl::startTimer(Timer& t, std::function<void()> fire) {
  wg->Spawn([this, &t, fire = std::move(fire)]() -> asio::awaitable<void> {
    co_await t.Run(*ctx, [this, &fire] {
      if (running && !ctx->Cancelled()) fire();
    });
  });
}

asio::awaitable<void> Node::Impl::loop() {
  const base::Context& c = *ctx;
  const auto& ex = c.GetExecutor();
  started = now();
  idTimer.emplace(ex);
  tick.emplace(ex);
  alternate.emplace(ex);
  throttle.emplace(ex);
  statusTick.emplace(ex);
  idIn(opts.id);
  tick->Start(opts.upload, opts.upload);
  throttle->Start(opts.throttle, opts.throttle);
  running = true;
  startTimer(*idTimer, [this] { sendID(); });
  startTimer(*tick, [this] { flush(); });
  startTimer(*throttle, [this] { count = 0; });
  startTimer(*alternate, [this] { backOnPrimary(); });
  if (cfg.watch) {
    statusTick->Start(opts.status, opts.status);
    startTimer(*statusTick, [this] { cfg.watch->Status(status()); });
    cfg.watch->Status(status());
  }
  lists->take = [this] { takeLists(); };
  takeLists();

  // Closures already queued are taken without suspending; the queue is only
  // awaited when it is empty.
  while (!c.Cancelled()) {
    if (!results.empty()) {
      auto r = std::move(results.front());
      results.pop_front();
      r();
      continue;
    }
    auto f = events.TryPop();
    if (!f) {
      f = co_await events.Pop(c);
      if (!f) break;
    }
    if (c.Cancelled()) break;
    (*f)();
  }

  // Spots still in the batch are dropped untold; closures still queued never run.
  running = false;
  lists->take = nullptr;
  idTimer->Stop();
  tick->Stop();
  alternate->Stop();
  throttle->Stop();
  statusTick->Stop();
}

void Node::Impl::setLists(std::shared_ptr<const spot::Beacons> b, std::shared_ptr<const spot::Calls> s) {
  std::lock_guard lock(lists->mu);
  lists->beacons = std::move(b);
  lists->scp = std::move(s);
  lists->waiting = true;
  if (lists->signalled || !lists->ex) return;  // before Run: the loop takes them when it starts
  lists->signalled = true;
  asio::post(*lists->ex, [slot = lists] {
    {
      std::lock_guard l(slot->mu);
      slot->signalled = false;
    }
    if (slot->take) slot->take();
  });
}

void Node::Impl::takeLists() {
  std::shared_ptr<const spot::Beacons> b;
  std::shared_ptr<const spot::Calls> s;
  {
    std::lock_guard lock(lists->mu);
    if (!lists->waiting) return;
    lists->waiting = false;
    b = std::move(lists->beacons);
    s = std::move(lists->scp);
  }
  cfg.path.beacons = std::move(b);
  cfg.path.scp = std::move(s);
}

}  // namespace tallywick::node
