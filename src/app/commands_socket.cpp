// The commands' WebSocket exchanges with a running instance's page. Each runs
// on an io_context of its own under one deadline for the whole exchange: when
// it passes, the socket is closed, which ends every pending operation, so no
// command waits on an instance that does not answer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <exception>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace tallywick::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<tcp::socket>;

namespace {

// The most one incoming message may hold: a greeting, and everything else.
constexpr std::size_t kGreetingLimit = std::size_t(1) << 20;
// Both limits are applied with read_message_max before the handshake. A larger message makes that
// read end with an error. The tests go past each one: a hello padded beyond 1 MiB, and a message
// beyond 16 MiB.
constexpr std::size_t kMessageLimit = std::size_t(16) << 20;

// Views the buffer's whole readable part as text without copying. The view holds only until the
// buffer is cleared or read into again.
std::string_view text(const beast::flat_buffer& b) {
  return {static_cast<const char*>(b.data().data()), b.size()};
}

// Whole seconds print as seconds and anything else in milliseconds: 1000 ms gives "1 seconds", 500
// ms gives "500 ms".
std::string seconds(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{} seconds", ms / 1000);
  return fmt::format("{} ms", ms);
}

// One exchange: connects to the page on port, then runs talk. Whatever
// happens, the connection is closed at once when it ends.
template <typename Talk>
base::Error exchange(int port, std::chrono::milliseconds limit, std::size_t readLimit, Talk talk) {
  // Each exchange gets a fresh single-threaded io_context, so run() below returns once the
  // connect, the talk and the timer have all finished, and nothing outlives the call.
  asio::io_context io(1);
  Socket ws(io);
  bool late = false;
  asio::steady_timer deadline(io, limit);
  // On expiry the handler sets late and closes the TCP socket, so whichever connect, handshake,
  // read or write is pending completes with an error that late marks as a timeout. A cancel
  // arrives with ec set and does nothing.
  deadline.async_wait([&](error_code ec) {
    if (ec) return;
    late = true;
    error_code ignored;
    ws.next_layer().close(ignored);
  });

  // Set by whichever step ends the exchange: a connect or handshake error, talk's own result, or
  // an exception caught in the completion handler.
  base::Error result;
  // redirect_error turns each failure into an ec value instead of an exception, so every step can
  // tell a timeout from another error.
  auto run = [&]() -> asio::awaitable<void> {
    error_code ec;
    // The port is narrowed to 16 bits here; isRunning rejects out-of-range ports before calling.
    tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    co_await ws.next_layer().async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      result = late ? base::Errorf("no answer within {}", seconds(limit))
                    : base::Errorf("connecting to 127.0.0.1:{}: {}", port, ec.message());
      co_return;
    }
    // Set before the handshake so the limit holds for every message talk reads.
    ws.read_message_max(readLimit);
    co_await ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/ws",
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      result = late ? base::Errorf("no answer within {}", seconds(limit))
                    : base::Errorf("the page on port {} did not take the connection: {}", port, ec.message());
      co_return;
    }
    // talk gets late by reference, so it sees the flag the timer may set while it waits.
    result = co_await talk(ws, late);
  };
  // Runs when the coroutine returns or throws. Cancelling the timer lets io.run() return at once
  // instead of waiting out the whole limit.
  asio::co_spawn(io, run, [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        result = base::Errorf("the page's connection: {}", x.what());
      } catch (...) {
        result = base::Error("the page's connection failed");
      }
    }
    deadline.cancel();
    error_code ignored;
    ws.next_layer().close(ignored);
  });
  // An exception escaping a handler leaves run(); it becomes an error instead of leaving the
  // command.
  try {
    io.run();
  } catch (const std::exception& x) {
    return base::Errorf("the page's connection: {}", x.what());
  }
  return result;
}

// After the deadline fired a read error reads as a timeout, e.g. "no answer within 500 ms";
// otherwise it gives its system message.
base::Error readError(const error_code& ec, bool late, std::chrono::milliseconds limit) {
  if (late) return base::Errorf("no answer within {}", seconds(limit));
  return base::Errorf("reading from the page: {}", ec.message());
}

}  // namespace

// Keeps only the first message, read under t.running, and gives true only for a hello with a
// non-empty version whose folder is the same directory as folder. Every failure, an unreachable
// port included, gives false.
bool isRunning(int port, const std::string& folder, const Timing& t) {
  // Ports outside 1..65535, e.g. 0 or 70000, fail with no connection attempt.
  if (port <= 0 || port > 65535) return false;
  std::string greeted;
  auto err = exchange(port, t.running, kGreetingLimit,
                      [&](Socket& ws, const bool& late) -> asio::awaitable<base::Error> {
                        beast::flat_buffer buf;
                        error_code ec;
                        co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
                        if (ec) co_return readError(ec, late, t.running);
                        greeted.assign(text(buf));
                        co_return base::Error();
                      });
  if (err) return false;
  // The greeting is decoded twice: once for its type, then as a greeting for its version and
  // folder.
  auto [in, derr] = decodeIncoming(greeted);
  if (derr || in.type != "hello") return false;
  auto [hello, herr] = decodeGreeting(greeted);
  if (herr || hello.version.empty()) return false;
  return sameFolder(folder, hello.folder);
}

bool isRunning(int port, const std::string& folder) { return isRunning(port, folder, Timing{}); }

// Sends one stop request with req 1 as a text frame and reads until an answer carrying req 1. A
// read error, from the instance closing or the deadline, also ends with no error; only connect,
// handshake and write failures are reported.
base::Error askStop(int port, const Timing& t) {
  return exchange(port, t.exchange, kMessageLimit, [&](Socket& ws, const bool&) -> asio::awaitable<base::Error> {
    error_code ec;
    ws.text(true);
    static constexpr std::string_view request = R"({"type":"stop","req":1})";
    co_await ws.async_write(asio::buffer(request.data(), request.size()),
                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return base::Errorf("sending the stop request: {}", ec.message());
    beast::flat_buffer buf;
    for (;;) {
      buf.clear();
      co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      // An instance may close the connection as it stops, or not answer in
      // time: whether it stops is told by waiting for it to go.
      if (ec) co_return base::Error();
      auto [in, err] = decodeIncoming(text(buf));
      // Answers to other requests, other messages and undecodable ones are skipped.
      if (!err && in.type == "answer" && in.req == 1) co_return base::Error();
    }
  });
}

// Makes two connections: isRunning checks the greeting under t.running, then an exchange under
// t.exchange gathers a hello and status messages. Either failure returns an empty Asked with the
// error.
base::Result<Asked> ask(int port, const std::string& folder, const Timing& t) {
  if (!isRunning(port, folder, t)) return {Asked{}, base::Error("not running")};
  Asked a;
  auto err = exchange(port, t.exchange, kMessageLimit,
                      [&](Socket& ws, const bool& late) -> asio::awaitable<base::Error> {
                        beast::flat_buffer buf;
                        error_code ec;
                        bool greeted = false;
                        std::size_t counted = 0;
                        for (;;) {
                          buf.clear();
                          co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
                          if (ec) co_return readError(ec, late, t.exchange);
                          auto [in, derr] = decodeIncoming(text(buf));
                          // Undecodable messages are skipped and do not fail the exchange.
                          if (derr) continue;
                          if (in.type == "hello") {
                            auto [hello, herr] = decodeHello(text(buf));
                            if (herr) co_return herr;
                            // A new hello starts a whole new state.
                            a.hello = std::move(hello);
                            a.status.clear();
                            greeted = true;
                            counted = 0;
                          } else if (in.type == "status" && greeted) {
                            // Statuses before the first hello are dropped. A status without a body
                            // stores an empty optional for its node.
                            a.status[in.node] = std::move(in.status);
                            // counted grows by one per status message, not per distinct node.
                            ++counted;
                          }
                          // Ends once status messages number at least the hello's nodes. With 3
                          // nodes, a hello then statuses for 1, 2 and 3 end it and later messages
                          // stay unread. With no nodes it ends right after the hello.
                          if (greeted && counted >= a.hello.nodes.size()) co_return base::Error();
                        }
                      });
  if (err) return {Asked{}, err};
  return {std::move(a), base::Error()};
}

}  // namespace tallywick::app
