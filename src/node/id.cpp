// The ID cycle: building the node's ID from its inputs, the exchange with the
// central server, and the rules its answer sets.
#include <algorithm>

#include "base/text.hpp"
#include "base/timefmt.hpp"
#include "node/internal.hpp"

namespace tallywick::node {

std::pair<qev::ID, bool> Node::Impl::id() const {
  qev::ID id;
  id.spotterID = cfg.spotterID;
  id.grid = cfg.grid;
  id.name = cfg.name;
  id.qth = cfg.qth;
  id.showIP = cfg.showIP;
  id.scpOnly = cfg.path.scpOnly;
  id.skew = skew;
  id.synced = cfg.now().second;

  bool first = true;
  for (const auto& in : inputs) {
    if (!in.up) continue;
    if (first) {
      first = false;
      id.software = in.identity.software;
      id.version = in.identity.version;
      id.signIn = in.identity.signIn;
      id.skimPort = portOf(in.cfg.addr);
      if (in.settings) {
        id.validation = in.settings->validation;
        id.cqOnly = in.settings->cqOnly;
      }
    }
    if (in.udp) {
      // Two UDP inputs hearing the same span in the same mode give it once.
      for (const auto& s : in.live.Spans()) {
        qev::Span q;
        q.lo = s.range.lo;
        q.hi = s.range.hi;
        q.mode = s.mode;
        if (std::find(id.spans.begin(), id.spans.end(), q) == id.spans.end()) id.spans.push_back(std::move(q));
      }
    } else if (in.settings) {
      const std::string& sw = in.identity.software;
      bool rtty = base::StartsWith(sw, "RTTY") || base::StartsWith(sw, "RCK");
      for (const auto& r : in.settings->spans) {
        qev::Span q;
        q.lo = r.lo;
        q.hi = r.hi;
        q.mode = rtty ? "RTTY" : "CW";
        id.spans.push_back(std::move(q));
      }
    }
  }
  bool any = !id.spans.empty();
  return {std::move(id), any};
}

void Node::Impl::sendID() {
  auto built = id();
  if (!built.second) {
    idIn(opts.id);  // nothing covered: look again later
    return;
  }
  if (idBusy) {
    idAgain = true;  // built again, with the inputs' state of then, when the answer is in
    return;
  }
  idBusy = true;
  idAgain = false;
  wg->Spawn([this, id = std::move(built.first), u = url]() -> asio::awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    auto got = co_await client.SendID(*ctx, u, id);
    auto took = std::chrono::steady_clock::now() - start;
    log.Debug("ID sent", {{"url", u},
                          {"spans", static_cast<std::int64_t>(id.spans.size())},
                          {"took", durationText(took)},
                          {"err", got.second}});
    std::function<void()> done = [this, reply = std::move(got.first), err = got.second]() mutable {
      gotReply(err, std::move(reply));
    };
    deliver(std::move(done));
  });
}

void Node::Impl::idIn(Duration d) {
  idTimer->Start(d);
  idDue = base::Later(now(), std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

void Node::Impl::gotReply(base::Error err, qev::Reply reply) {
  idBusy = false;
  accepted = !err;
  if (err) {
    log.Warn("ID failed", {{"err", err}});
    idError = err.Text();
    idIn(opts.idRetry);
  } else {
    idError.clear();
    idLast = now();
    idIn(opts.id);
    apply(reply);
    if (cfg.files) cfg.files(reply.files);
    if (run) logged(run->Alive());
  }
  logCover();
  if (idAgain) {
    idAgain = false;
    sendID();
  }
}

void Node::Impl::apply(const qev::Reply& r) {
  cfg.path.windows = r.windows;
  if (r.epoch != 0) {
    auto unix = std::chrono::floor<std::chrono::seconds>(now()).time_since_epoch().count();
    skew = r.epoch - unix;
  }
  if (r.limit) limit = *r.limit;

  stopped = r.interval < 0;
  if (stopped && !batch.empty()) {
    std::vector<qev::Spot> spots;
    spots.swap(batch);
    unsent(spots, ResultNoSpots);
  }
  if (r.interval > 0 && r.interval != interval) {
    // An interval longer than the timer can count is the longest it can.
    interval = r.interval;
    auto period = base::Times(interval, opts.second);
    tick->Start(period, period);
  }

  messages = r.messages;
  for (const auto& m : messages) log.Info("QEV: " + m);

  // A running alternate period is neither extended nor replaced. A period
  // too short to matter is a minute at least: each end of one sends an ID to
  // the primary, whose answer may name the alternate again, and that must not
  // become a stream of IDs. One too long for the clock never ends.
  if (!r.alternate.empty() && url == cfg.url) {
    url = r.alternate;
    auto period = std::max(std::chrono::duration_cast<Duration>(r.alternateFor), opts.alternateMin);
    alternate->Start(period);
    log.Info("QEV moved the node to another server", {{"url", url}, {"for", durationText(period)}});
  }
}

void Node::Impl::backOnPrimary() {
  url = cfg.url;
  log.Info("back on the primary QEV server");
  sendID();
}

}  // namespace tallywick::node
