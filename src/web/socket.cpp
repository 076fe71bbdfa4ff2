// The page's WebSocket: a writer that empties the page's queue in order, and
// a reader that answers the page's requests through the same queue.
#include "web/page_socket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <vector>

#include "base/task_group.hpp"
#include "web/answer.hpp"
#include "web/batch_stream.hpp"
#include "web/filter.hpp"

namespace tallywick::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

// A signal with room for one, raised from any thread.
using Signal = asio::experimental::concurrent_channel<void(error_code)>;
using Clock = std::chrono::steady_clock;

struct Session : std::enable_shared_from_this<Session> {
  Session(beast::tcp_stream stream, PageSocket p)
      : ws(std::move(stream)), page(std::move(p)), watchdog(ws.get_executor()) {}

  websocket::stream<BatchStream> ws;
  PageSocket page;
  base::Context ctx = page.ctx;
  std::shared_ptr<Client> client;
  std::shared_ptr<Signal> wake, room;
  bool replyWaiting = false;  // the reader waits for room in the queue
  bool closing = false;       // a close handshake has begun: one at a time

  // Every write and close must end within the write limit. One timer per
  // page, re-armed only when it fires, keeps the cost off each write.
  asio::steady_timer watchdog;
  int busy = 0;
  Clock::time_point deadline{};
  bool armed = false;

  void begin() {
    ++busy;
    deadline = Clock::now() + page.writeLimit;
    if (!armed) arm();
  }
  void end() { --busy; }

  void arm() {
    armed = true;
    watchdog.expires_at(deadline);
    watchdog.async_wait([w = weak_from_this()](error_code ec) {
      auto s = w.lock();
      if (!s) return;
      s->armed = false;
      if (ec || s->busy == 0) return;
      if (Clock::now() >= s->deadline) {
        s->page.log.Debug("page write took too long");
        s->closeNow();
        return;
      }
      s->arm();
    });
  }

  void closeNow() {
    error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
  }
};

// A page behind by more than this much is sent its messages in pieces.
constexpr std::size_t kFlushAt = 32 * 1024;

// Sends a batch of messages, gathered into as few writes as possible.
asio::awaitable<bool> writeAll(Session& s, const std::vector<Client::Bytes>& batch) {
  auto& out = s.ws.next_layer();
  const bool gather = batch.size() > 1;
  if (gather) out.Hold();
  // Each real write is under the write limit; a gathered one costs nothing.
  error_code ec;
  for (const auto& b : batch) {
    s.begin();
    co_await s.ws.async_write(asio::buffer(*b), asio::redirect_error(asio::use_awaitable, ec));
    s.end();
    if (ec) break;
    if (gather && out.Held() >= kFlushAt) {
      s.begin();
      ec = co_await out.Flush();
      s.end();
      if (ec) break;
    }
  }
  if (gather) {
    s.begin();
    auto last = co_await out.Flush();
    s.end();
    if (!ec) ec = last;
    out.Release();
  }
  co_return !ec;
}

asio::awaitable<void> writer(std::shared_ptr<Session> s) {
  std::vector<Client::Bytes> batch;
  error_code ec;
  for (;;) {
    if (s->ctx.Cancelled()) break;
    if (s->client->Gone()) {
      if (s->closing) break;
      s->closing = true;
      websocket::close_reason behind(websocket::close_code::try_again_later, "behind");
      s->begin();
      co_await s->ws.async_close(behind, asio::redirect_error(asio::use_awaitable, ec));
      s->end();
      break;
    }
    batch.clear();
    if (s->client->TakeAll(batch) > 0) {
      if (s->replyWaiting) s->room->try_send(error_code());
      if (!co_await writeAll(*s, batch)) break;
      continue;
    }
    co_await s->wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Reads the page's requests and queues each answer behind the messages
// already queued, so that they keep one order.
asio::awaitable<void> reader(std::shared_ptr<Session> s) {
  beast::flat_buffer buf;
  error_code ec;
  for (;;) {
    buf.clear();
    co_await s->ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    std::string incoming = beast::buffers_to_string(buf.data());
    auto [reply, err] = co_await answer(s->page.settings, std::move(incoming));
    if (err) {
      s->page.log.Debug("page request not understood", {{"err", err}});
      if (s->closing) break;
      s->closing = true;
      websocket::close_reason why(websocket::close_code::policy_error, "not understood");
      s->begin();
      co_await s->ws.async_close(why, asio::redirect_error(asio::use_awaitable, ec));
      s->end();
      break;
    }
    auto bytes = std::make_shared<const std::string>(Encode(reply));
    bool queued = false;
    while (!s->ctx.Cancelled() && !s->client->Gone()) {
      if (s->client->TryPush(bytes)) {
        queued = true;
        break;
      }
      s->replyWaiting = true;
      co_await s->room->async_receive(asio::redirect_error(asio::use_awaitable, ec));
      s->replyWaiting = false;
    }
    if (!queued) break;
  }
  s->ctx.Cancel();
}

}  // namespace

asio::awaitable<void> servePage(beast::tcp_stream stream, beast::http::request<beast::http::string_body> req,
                                PageSocket p) {
  auto ex = stream.get_executor();
  auto s = std::make_shared<Session>(std::move(stream), std::move(p));
  s->ws.read_message_max(kReadLimit);
  s->ws.set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
  s->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    for (const auto& h : kPageHeaders) res.set(h.name, h.value);
  }));
  error_code ec;
  {
    auto reg = s->page.ctx.OnCancel([w = std::weak_ptr<Session>(s)] {
      if (auto s = w.lock()) s->closeNow();
    });
    co_await s->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) co_return;

  s->ctx = s->page.ctx.Child();
  s->wake = std::make_shared<Signal>(ex, 1);
  s->room = std::make_shared<Signal>(ex, 1);
  s->client = s->page.hub.join();
  s->client->SetWake([wake = s->wake] { wake->try_send(error_code()); });
  auto reg = s->ctx.OnCancel([wake = s->wake, room = s->room] {
    wake->try_send(error_code());
    room->try_send(error_code());
  });

  base::TaskGroup tasks(ex);
  tasks.Spawn(reader(s));
  co_await writer(s);
  s->page.hub.leave(s->client);
  s->client->SetWake(nullptr);
  s->ctx.Cancel();
  s->closeNow();
  co_await tasks.Wait();
}

}  // namespace tallywick::web
