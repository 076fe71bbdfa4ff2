// What the inputs report and what it does to the node, the spot events for
// the watcher, and the status snapshot.
#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "node/internal.hpp"
#include "spot/parse.hpp"

namespace tallywick::node {

namespace {

constexpr auto kDupWindow = std::chrono::minutes(10);
constexpr auto kSentWindow = std::chrono::hours(1);
constexpr std::size_t kMaxStats = 16384;

// The first n characters of s (a byte that is not valid UTF-8 counts as one).
std::string_view cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += std::max<std::size_t>(base::DecodeRune(s, i).len, 1);
  return s.substr(0, i);
}

}  // namespace

// Handler operations run on the inputs' tasks and only queue closures; a full
// queue makes the input wait, and a node that stops drops the event.
asio::awaitable<void> Node::Impl::enqueue(const base::Context& c, std::function<void()> f) {
  co_await events.Push(c, std::move(f));
}

// An upload's or an ID exchange's result. Waiting for room in the event queue
// as the inputs do would let a busy input win every free slot, leaving the
// node posting forever while its batch grows; at most two results are ever
// pending, so they skip the wait. Dropped once the node has stopped.
void Node::Impl::deliver(std::function<void()> f) {
  if (!running || ctx->Cancelled()) return;
  results.push_back(std::move(f));
  if (events.Size() == 0) events.TryPush([] {});  // wakes the loop waiting for an event
}

// The handler operations are plain functions that return the queue's
// awaitable: the closure is built outside any coroutine frame (GCC 12 mishandles
// lambda temporaries inside co_await expressions).
asio::awaitable<void> telnetHandler::Connected(skimmer::Identity id) {
  return n_->enqueue(ctx_, [n = n_, in = in_, id = std::move(id)]() mutable { n->connected(*in, std::move(id)); });
}

asio::awaitable<void> telnetHandler::Down(base::Error err) {
  return n_->enqueue(ctx_, [n = n_, in = in_, err = std::move(err)] { n->downed(*in, err); });
}

asio::awaitable<void> telnetHandler::Rejected(std::string line, base::Error err) {
  return n_->enqueue(ctx_, [n = n_, in = in_, line = std::move(line), err = std::move(err)] {
    n->rejected(*in, line, err);
  });
}

asio::awaitable<void> telnetHandler::Settings(skimmer::Settings s) {
  return n_->enqueue(ctx_, [n = n_, in = in_, s = std::move(s)]() mutable { n->settings(*in, std::move(s)); });
}

asio::awaitable<void> telnetHandler::Spot(spot::Spot s, base::Time at) {
  return n_->enqueue(ctx_, [n = n_, in = in_, s = std::move(s), at]() mutable { n->spot(at, *in, std::move(s)); });
}

void Node::Impl::connected(input& in, skimmer::Identity id) {
  in.identity = std::move(id);
  in.up = true;
  in.err.clear();
  in.unread = 0;
  in.lastBad.clear();
  in.odd = 0;
  log.Info("skimmer connected", {{"addr", in.cfg.addr}, {"skimmer", in.identity.signIn}});
  // The ID follows the skimmer's settings.
}

void Node::Impl::settings(input& in, skimmer::Settings s) {
  in.settings = std::move(s);
  logCover();
  sendID();
}

void Node::Impl::rejected(input& in, const std::string& line, const base::Error& err) {
  if (base::Is(err, spot::ErrModeFirst)) {
    // Read anyway; said once per connection.
    if (in.odd++ == 0) {
      log.Warn("skimmer lines in the wrong layout, read anyway",
               {{"addr", in.cfg.addr}, {"err", err}, {"line", cut(line, 100)}});
    }
    return;
  }
  ++in.unread;
  in.lastBad = fmt::format("{}: {}", err.Text(), cut(line, 100));
  log.Debug("line rejected", {{"line", line}, {"err", err}});
}

void Node::Impl::downed(input& in, const base::Error& err) {
  if (in.up || in.err != err.Text()) {
    log.Warn("skimmer down", {{"addr", in.cfg.addr}, {"err", err}});
  } else {
    log.Debug("skimmer still down", {{"addr", in.cfg.addr}, {"err", err}});
  }
  in.err = err.Text();
  if (!in.up) return;
  in.up = false;
  in.settings.reset();  // its spans leave the ID until it reports them again
  logCover();
  sendID();
}

void Node::Impl::listening(input& in, const base::Error& err) {
  int port = in.udp ? in.udp->port : 0;
  if (err) {
    if (err.Text() != in.err) log.Warn("UDP port not opened", {{"port", port}, {"err", err}});
    in.err = err.Text();
    return;
  }
  in.err.clear();
  log.Info("UDP port open", {{"port", port}});
}

void Node::Impl::lived(input& in, wsjtx::Live l) {
  int port = in.udp ? in.udp->port : 0;
  wsjtx::Live prev = std::move(in.live);
  in.live = std::move(l);
  bool wasUp = in.up;
  in.up = in.live.Up();
  if (in.up != wasUp) {
    if (in.up) {
      in.unread = 0;
      in.lastBad.clear();
      log.Info("UDP receiving", {{"port", port}});
    } else {
      log.Warn("UDP down: nothing heard for 2 minutes, or all closed", {{"port", port}});
    }
  } else if (prev.Spans() == in.live.Spans()) {
    return;
  }
  logCover();
  sendID();
}

void Node::Impl::bad(input& in, const base::Error& err, const wsjtx::Address& from) {
  std::string addr = from.to_string();
  if (in.unread++ == 0) {
    int port = in.udp ? in.udp->port : 0;
    log.Warn("UDP messages dropped", {{"port", port}, {"from", addr}, {"err", err}});
  }
  in.lastBad = fmt::format("{}, from {}", err.Text(), addr);
}

void Node::Impl::event(spot::Type type, std::string_view reason, base::Time at, const input& in, spot::Spot&& s) {
  if (reason == spot::DropDuplicate) addStat(dups, kDupWindow, 1);
  if (!cfg.watch) return;
  SpotEvent e;
  e.seq = seq;
  e.at = at;
  e.khz = static_cast<double>(s.freq) / 1000;
  e.call = s.call;
  e.mode = s.mode;
  e.snr = s.snr;
  e.speed = s.speed;
  e.type = spot::String(type);
  e.input = in.cfg.addr;
  if (!reason.empty()) {
    e.result = ResultHeldBack;
    e.reason = reason;
  }
  e.spot = std::move(s);
  cfg.watch->Spot(e);
}

// Appends n at now, dropping first what has left the window, so the list
// holds only the window's entries whether or not a status is ever built. Each
// entry keeps its own time, so it leaves exactly a window after it came;
// counts of the very same instant share one entry. A flood that fills the
// list (kMaxStats entries in one window: dozens of duplicates a second for
// ten minutes) joins the newest entry, taking the later time, so that those
// counts leave a little late rather than early.
void Node::Impl::addStat(std::deque<stat>& list, Duration window, std::int64_t n) {
  base::Time t = now();
  while (!list.empty() && t - list.front().at >= window) list.pop_front();
  if (!list.empty() && (list.back().at == t || list.size() >= kMaxStats)) {
    list.back().at = std::max(list.back().at, t);
    list.back().n += n;
    return;
  }
  list.push_back({t, n});
}

std::int64_t Node::Impl::total(std::deque<stat>& list, Duration window) {
  base::Time t = now();
  while (!list.empty() && t - list.front().at >= window) list.pop_front();
  std::int64_t sum = 0;
  for (const auto& s : list) sum += s.n;
  return sum;
}

node::Status Node::Impl::status() {
  node::Status s;
  s.spotterID = cfg.spotterID;
  s.grid = cfg.grid;
  s.name = cfg.name;
  s.qth = cfg.qth;
  s.upload = cfg.upload;
  s.accepted = accepted;
  s.lastID = idLast;
  s.lastIDError = idError;
  s.nextID = idDue;
  s.intervalS = interval;
  s.stopped = stopped;
  s.count = count;
  s.limit = limit;
  s.duplicates = total(dups, kDupWindow);
  s.lastTick = lastTick;
  s.lastSpots = lastSpots;
  s.sentHour = total(sent, kSentWindow);
  s.sentTotal = sentTotal;
  s.started = started;
  s.messages = messages;
  for (const auto& in : inputs) {
    InputStatus is;
    is.addr = in.cfg.addr;
    is.up = in.up;
    is.error = in.err;
    is.unread = in.unread;
    is.odd = in.odd;
    is.lastBad = in.lastBad;
    if (in.udp) {
      is.kind = "wsjtx";
      is.port = in.udp->port;
      is.skimmer = in.udp->software;
      for (const auto& i : in.live.instances)
        is.instances.push_back({i.id, i.from.to_string(), i.mode, i.HasSpan() ? i.span.String() : ""});
      for (const auto& l : in.live.lists) {
        ListStatus ls{l.from.to_string(), {}};
        for (const auto& sp : l.spans) ls.spans.push_back(sp.mode + " " + sp.String());
        is.lists.push_back(std::move(ls));
      }
      for (const auto& sp : in.live.Spans()) is.spans.push_back(sp.String());
    } else if (in.up) {
      is.skimmer = in.identity.Name();
    }
    if (in.settings) {
      is.validation = in.settings->validation;
      is.cqOnly = in.settings->cqOnly;
      for (const auto& r : in.settings->spans) is.spans.push_back(r.String());
    }
    s.inputs.push_back(std::move(is));
  }
  return s;
}

}  // namespace tallywick::node
