// The road of a spot through the loop: numbering, deciding, batching, the
// tick's flush, the upload task and the outcomes, and the duplicate record.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <system_error>

#include "node/internal.hpp"

namespace tallywick::node {

namespace {

constexpr std::string_view kNoID = "no accepted ID";
constexpr std::string_view kThrottled = "Throttle limit exceeded";

// Writes bytes to path + ".new" (0644) and renames that over path, so the
// file is never seen half-written.
base::Error replaceFile(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = path;
  tmp += ".new";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return base::Errorf("create {}: {}", tmp.string(), std::error_code(errno, std::generic_category()).message());
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int e = ok ? 0 : errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::permissions(tmp, std::filesystem::perms(0644), ec);
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return {};
    return base::Errorf("rename {}: {}", tmp.string(), ec.message());
  }
  std::filesystem::remove(tmp, ec);
  return base::Errorf("write {}: {}", tmp.string(), std::error_code(e, std::generic_category()).message());
}

}  // namespace

void Node::Impl::spot(base::Time at, const input& in, spot::Spot s) {
  ++seq;  // every spot takes a number, accepted or not
  spot::Type type;
  std::string reason;
  if (stopped) {
    type = cfg.path.TypeOf(s);
    reason = ResultNoSpots;
  } else if (!accepted) {
    type = cfg.path.TypeOf(s);
    reason = kNoID;
  } else {
    std::tie(type, reason) = cfg.path.Decide(s, at);
  }
  if (reason.empty()) {
    qev::Spot q;
    static_cast<spot::Spot&>(q) = s;
    q.type = type;
    q.at = at;
    q.seq = seq;
    q.baseAdded = in.cfg.offset != 0;
    batch.push_back(std::move(q));
  }
  decided(type, reason, at, s);
  event(type, reason, at, in, std::move(s));
}

void Node::Impl::flush() {
  if (batch.empty() || posting || ctx->Cancelled()) return;
  auto [t, synced] = cfg.now();
  std::vector<qev::Spot> spots;
  spots.swap(batch);
  batch.swap(spare);
  lastTick = t;
  lastSpots = static_cast<std::int64_t>(spots.size());
  count += lastSpots;

  if (count > limit) {
    log.Warn(kThrottled, {{"spots", lastSpots}});
    unsent(spots, ResultOverLimit);
    recycle(std::move(spots));
    if (mode(UploadLive)) {
      post("log", {}, [this, u = url, id = cfg.spotterID, t = t, synced = synced](base::Context c, auto) {
        return client.SendLog(std::move(c), u, id, t, synced, std::string(kThrottled));
      });
    }
    return;
  }

  if (mode(UploadDry)) {
    went(spots, ResultWouldSend);
  } else if (mode(UploadOff)) {
    result(spots, ResultOff);
  }
  if (run) logged(run->Spots(spots));
  saveRecent();
  if (!mode(UploadLive)) {
    recycle(std::move(spots));
  } else {
    post("spot", std::move(spots),
         [this, u = url, id = cfg.spotterID, t = t, synced = synced](base::Context c, std::vector<qev::Spot> s) {
           return client.SendSpots(std::move(c), u, id, t, synced, std::move(s));
         });
  }
}

void Node::Impl::post(std::string kind, std::vector<qev::Spot> spots, Send send) {
  posting = true;
  wg->Spawn([this, kind = std::move(kind), spots = std::move(spots), send = std::move(send)]() mutable
            -> asio::awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    auto [up, release] = lastly();
    base::Error err = co_await send(up, spots);
    auto took = std::chrono::steady_clock::now() - start;
    log.Debug(kind + " post", {{"spots", static_cast<std::int64_t>(spots.size())},
                               {"took", durationText(took)},
                               {"err", err}});
    std::function<void()> done = [this, kind, spots = std::move(spots), err]() mutable {
      posting = false;
      if (!err) {
        went(spots, ResultSent);
      } else {
        log.Warn(kind + " post failed", {{"err", err}});
        unsent(spots, ResultPostFailed);
      }
      recycle(std::move(spots));
    };
    deliver(std::move(done));
    release();
  });
}

// An upload's context: not a child of the node's, so the upload goes on when
// the node stops, but ended 5 seconds after the node's, or at release. A
// small task of the node's group keeps the watch, so nothing outlives Run.
std::pair<base::Context, std::function<void()>> Node::Impl::lastly() {
  const base::Context& node = *ctx;
  auto up = base::Context::Background(node.GetExecutor());
  wg->Spawn([node, up, grace = opts.lastly]() -> asio::awaitable<void> {
    asio::steady_timer t(node.GetExecutor(), asio::steady_timer::time_point::max());
    bool nodeEnded = false;
    auto r1 = up.OnCancel([&t] { t.cancel(); });
    auto r2 = node.OnCancel([&] {
      nodeEnded = true;
      t.cancel();
    });
    if (!up.Cancelled() && !nodeEnded) {
      boost::system::error_code ec;
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!up.Cancelled() && nodeEnded) co_await base::Sleep(up, grace);
    up.Cancel();
  });
  return {up, [up] { up.Cancel(); }};
}

void Node::Impl::went(const std::vector<qev::Spot>& spots, std::string_view text) {
  if (spots.empty()) return;
  auto n = static_cast<std::int64_t>(spots.size());
  addStat(sent, std::chrono::hours(1), n);
  sentTotal += n;
  result(spots, text);
}

void Node::Impl::result(const std::vector<qev::Spot>& spots, std::string_view text) {
  if (!cfg.watch || spots.empty()) return;
  std::vector<std::uint64_t> seqs;
  seqs.reserve(spots.size());
  for (const auto& s : spots) seqs.push_back(s.seq);
  cfg.watch->Result(seqs, text);
}

// The spots did not go: their sightings are forgotten so that the same calls
// may be accepted again when heard again.
void Node::Impl::unsent(const std::vector<qev::Spot>& spots, std::string_view text) {
  result(spots, text);
  for (const auto& s : spots) cfg.path.Unsent(s, s.at);
  saveRecent();
}

// Keeps a finished batch's buffer for the next batch, so that a busy node
// does not map fresh memory at every tick; a buffer far larger than what it
// held (left from a burst) is let go.
void Node::Impl::recycle(std::vector<qev::Spot>&& spots) {
  constexpr std::size_t kSmall = 1024;
  if (spots.capacity() > 2 * std::max(spots.size(), kSmall)) return;
  spots.clear();
  if (spots.capacity() > spare.capacity()) spare = std::move(spots);
}

void Node::Impl::saveRecent() {
  if (recentFile.empty() || mode(UploadOff)) return;
  auto [bytes, err] = cfg.path.Recent();
  if (!err) err = replaceFile(recentFile, bytes);
  if (err) log.Error("duplicate record not saved", {{"err", err}});
}

}  // namespace tallywick::node
