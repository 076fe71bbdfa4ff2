// The page's HTTP side: one session coroutine per connection reads requests,
// runs the request filter and routes what passes.
#include "web/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>

#include "base/task_group.hpp"
#include "web/filter.hpp"
#include "web/page_files.hpp"
#include "web/page_socket.hpp"
#include "web/request.hpp"

namespace tallywick::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;

// Headers larger than this end the connection with 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// What the join form reads of its body.
constexpr std::size_t kJoinBodyLimit = 1024;
// Any other request's body, which nothing reads.
constexpr std::uint64_t kBodyLimit = 64 * 1024;

using HttpRequest = bhttp::request<bhttp::string_body>;
using HttpResponse = bhttp::response<bhttp::string_body>;

namespace {

// Builds a text/plain answer with a newline appended, using the request's HTTP version. A
// default-constructed request stands in when the request could not be read. Keep-alive and
// Content-Length are left for session to set before writing.
HttpResponse plain(const HttpRequest& req, bhttp::status status, std::string_view text) {
  HttpResponse res{status, req.version()};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::string(text) + "\n";
  return res;
}

}  // namespace

// Only the exact name after the leading slash matches: "/app.js" finds "app.js", while
// "/dir/app.js" or "app.js" without its slash find nothing. The match is a linear scan of
// pageFiles.
const PageFile* pageFile(std::string_view path) {
  if (path.empty() || path.front() != '/') return nullptr;
  std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(1);
  for (const auto& f : pageFiles())
    if (f.name == name) return &f;
  return nullptr;
}

// Tests the name's ending in table order, with letter case counting, so "LOGO.PNG" falls back to
// application/octet-stream.
std::string_view contentType(std::string_view name) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".png", "image/png"},
      {".svg", "image/svg+xml"},              {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},  {".ico", "image/x-icon"},
  };
  for (const auto& k : kinds)
    if (name.size() >= k.ext.size() && name.substr(name.size() - k.ext.size()) == k.ext) return k.type;
  return "application/octet-stream";
}

// Shared through shared_ptr copies held by Server, the accept loop and every session, so a
// coroutine still running after Server is destroyed keeps it alive.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(base::Executor e, Hub& h, Settings& s, base::Logger l, ServerOptions o)
      : ex(e), hub(h), settings(s), log(std::move(l)), opts(std::move(o)), root(base::Context::Background(e)),
        tasks(e) {}

  base::Executor ex;
  Hub& hub;
  Settings& settings;
  base::Logger log;
  ServerOptions opts;
  // Parent of every session's context. Cancelling it closes each session's socket through that
  // session's OnCancel hook.
  base::Context root;
  base::TaskGroup tasks;
  // Set only while Serve runs, so that Close can cancel a pending accept.
  tcp::acceptor* listener = nullptr;
  bool closed = false;
  std::atomic<std::size_t> open{0};

  asio::awaitable<void> session(tcp::socket socket);
  HttpResponse enter(const HttpRequest& req, const std::string& peer);
  HttpResponse file(const HttpRequest& req, std::string_view path);
};

// The join form: a code from another computer, counted against its address.
HttpResponse Server::Impl::enter(const HttpRequest& req, const std::string& peer) {
  // The access record is read fresh for each request, so a join code turned off since the page
  // loaded gives 404.
  Access a = hub.access();
  if (!a.join) return plain(req, bhttp::status::not_found, "no join code here");
  // Only the first 1024 bytes count: a code that does not end in them is not one.
  auto code = decodeJoinBody(std::string_view(req.body()).substr(0, kJoinBodyLimit));
  if (!code) return plain(req, bhttp::status::bad_request, "not understood");
  // Attempts are counted against the peer address. The lockout is checked before the outcome, so a
  // locked-out peer gets 429 even with the right code.
  auto [ok, locked] = a.join->try_(peer, *code);
  if (locked) {
    hub.log("join code: locked out", peer);
    return plain(req, bhttp::status::too_many_requests, "Too many wrong codes: try again in 10 minutes.");
  }
  if (!ok) {
    hub.log("join code: wrong", peer);
    return plain(req, bhttp::status::forbidden, "That is not the join code.");
  }
  HttpResponse res{bhttp::status::no_content, req.version()};
  // Max-Age 34560000 seconds is 400 days. HttpOnly keeps page scripts from reading the token, and
  // the 204 answer carries no body.
  res.set(bhttp::field::set_cookie, std::string(kCookie) + "=" + a.join->token() +
                                        "; Path=/; Max-Age=34560000; HttpOnly; SameSite=Strict");
  return res;
}

HttpResponse Server::Impl::file(const HttpRequest& req, std::string_view path) {
  const PageFile* f = pageFile(path);
  if (!f) return plain(req, bhttp::status::not_found, "404 page not found");
  HttpResponse res{bhttp::status::ok, req.version()};
  res.set(bhttp::field::content_type, contentType(f->name));
  // For HEAD, Content-Length is set by hand with an empty body. Because the length is already
  // present, session skips prepare_payload, and the length stays the file's size.
  if (req.method() == bhttp::verb::head) {
    res.content_length(f->bytes.size());
    return res;
  }
  res.body() = std::string(f->bytes);
  return res;
}

asio::awaitable<void> Server::Impl::session(tcp::socket socket) {
  // The guard decrements on every exit, cancellation included, so Connections counts only live
  // sessions.
  ++open;
  struct Count {
    std::atomic<std::size_t>& n;
    ~Count() { --n; }
  } count{open};
  base::Context ctx = root.Child();
  error_code ec;
  std::string peer;
  {
    auto remote = socket.remote_endpoint(ec);
    if (!ec) peer = remote.address().to_string();
    // When opts.peer is set, it may replace the address text. If remote_endpoint failed, it
    // receives an empty string.
    if (opts.peer) peer = opts.peer(peer);
  }
  beast::tcp_stream stream(std::move(socket));
  // Closing the socket on cancel makes any pending read or write end with an error, which ends the
  // loop.
  auto reg = ctx.OnCancel([&stream] {
    error_code ignored;
    stream.socket().close(ignored);
  });
  beast::flat_buffer buf;
  for (;;) {
    // A fresh parser for each request, while buf carries over bytes already read past the previous
    // one.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    // The deadline covers only the header read; it is lifted again right after.
    stream.expires_after(opts.headers);
    co_await bhttp::async_read_header(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    stream.expires_never();
    if (ec) {
      // Oversized headers get 431. Ordinary ends, such as the peer closing, a header timeout or
      // cancellation, close quietly; any other read error gets 400. Each case then leaves the
      // loop.
      if (ec == bhttp::error::header_limit) {
        HttpRequest none;
        auto res = plain(none, bhttp::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
        res.keep_alive(false);
        co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      } else if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                 ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
        log.Debug("page request not read", {{"err", ec.message()}, {"from", peer}});
        HttpRequest none;
        auto res = plain(none, bhttp::status::bad_request, "400 Bad Request");
        res.keep_alive(false);
        co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      }
      break;
    }
    const auto& head = parser.get();
    std::string method(head.method_string());
    auto path = targetPath(head.target());
    // A target with no usable path cannot be routed, so it is answered with 400 and the connection
    // is closed.
    if (!path) {
      HttpRequest none;
      auto res = plain(none, bhttp::status::bad_request, "400 Bad Request");
      res.keep_alive(false);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    std::vector<std::string_view> cookies;
    // Every Cookie header is collected, since a client may send more than one.
    for (auto [it, last] = head.equal_range(bhttp::field::cookie); it != last; ++it) cookies.push_back(it->value());
    Incoming in{method, *path, head[bhttp::field::host], head[bhttp::field::origin], head[bhttp::field::referer],
                cookies, peer};
    Access access = hub.access();
    // A verdict status of 0 lets the request through to routing; any other status is answered here
    // as given.
    Verdict v = filter(access, in);

    HttpResponse res;
    bool keep = head.keep_alive();
    if (v.status != 0) {
      res = plain(parser.get(), static_cast<bhttp::status>(v.status), v.text);
      // The 303 body is a small HTML link to the Location target, replacing the plain text.
      if (v.status == 303) {
        res.set(bhttp::field::location, v.location);
        res.set(bhttp::field::content_type, "text/html; charset=utf-8");
        res.body() = "<a href=\"" + v.location + "\">See Other</a>.\n";
      }
      // The body, if any, was not read: the connection cannot go on.
      if (!parser.is_done()) keep = false;
    } else {
      bool join = *path == "/join" && head.method() == bhttp::verb::post;
      if (!parser.is_done()) {
        // Reads the body only for requests the filter passed, and only up to kBodyLimit.
        co_await bhttp::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          if (ec == bhttp::error::body_limit) {
            // Join gets the same "not understood" that an unreadable code gets; any other path
            // gets 413. The connection is then closed.
            auto refused = plain(parser.get(), join ? bhttp::status::bad_request : bhttp::status::payload_too_large,
                                 join ? "not understood" : "413 Request Entity Too Large");
            refused.keep_alive(false);
            for (const auto& h : kPageHeaders) refused.set(h.name, h.value);
            co_await bhttp::async_write(stream, refused, asio::redirect_error(asio::use_awaitable, ec));
          }
          break;
        }
      }
      HttpRequest req = parser.release();
      bool get = req.method() == bhttp::verb::get || req.method() == bhttp::verb::head;
      if (*path == "/ws" && get) {
        // The stream is about to be moved into servePage, which ends on ctx itself, so the hook
        // must no longer close it.
        reg.Reset();
        // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
        PageSocket page{hub, settings, ctx, log, opts.write};
        co_await servePage(std::move(stream), std::move(req), std::move(page));
        co_return;
      }
      if (join) {
        res = enter(req, peer);
      } else if (get) {
        res = file(req, *path);
      } else {
        res = plain(req, bhttp::status::method_not_allowed, "Method Not Allowed");
        // Allow lists POST for /join and GET, HEAD for every other path.
        res.set(bhttp::field::allow, *path == "/join" ? "POST" : *path == "/ws" ? "GET, HEAD" : "GET, HEAD");
      }
      // Page headers go on every routed answer, but not on the filter's own answers.
      for (const auto& h : kPageHeaders) res.set(h.name, h.value);
      keep = req.keep_alive();
    }
    res.keep_alive(keep);
    // prepare_payload sets Content-Length from the body. A 204 must carry none, and HEAD answers
    // keep their preset length.
    if (res.result() != bhttp::status::no_content && !res.has_content_length()) res.prepare_payload();
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    // The loop ends on a write error, on a non-keep-alive answer, or once the server has cancelled
    // the session.
    if (ec || !keep || ctx.Cancelled()) break;
  }
  // Closing with unread input would reset the connection and could lose the
  // answer just written: finish sending, then read what is left for a moment.
  error_code ignored;
  // Half-closing first lets the answer reach the client before any reset.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!ctx.Cancelled()) {
    stream.expires_after(std::chrono::milliseconds(500));
    char sink[4096];
    // Drains at most 1 MiB (1 << 20 bytes), within 500 ms, whichever comes first. The drain is
    // skipped when the server is cancelling.
    for (std::size_t total = 0; total < (1u << 20);) {
      auto n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      total += n;
    }
  }
  stream.socket().close(ignored);
}

Server::Server(base::Executor ex, Hub& hub, Settings& settings, base::Logger log, ServerOptions opts)
    : impl_(std::make_shared<Impl>(ex, hub, settings, std::move(log), std::move(opts))) {}

// Cancelling root closes every session's socket but does not wait for the sessions to finish;
// Close is the call that waits.
Server::~Server() { impl_->root.Cancel(); }

std::size_t Server::Connections() const { return impl_->open.load(); }

// Accepts until Close sets closed or cancels the accept, and gives each accepted socket its own
// session in tasks. Returns an empty error on those ends, and an error for any accept failure not
// treated as passing.
asio::awaitable<base::Error> Server::Serve(tcp::acceptor& listener) {
  auto self = impl_;
  self->listener = &listener;
  std::chrono::milliseconds backoff{0};
  while (!self->closed) {
    tcp::socket socket(self->ex);
    error_code ec;
    co_await listener.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (self->closed || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
    if (ec) {
      // Running out of descriptors or buffers under a flood of connections
      // passes; wait a little and accept again, as long as it lasts.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
        // The wait doubles from 5 ms (5, 10, 20, … 640) and then stays at 1000 ms. The first
        // successful accept resets it to 0.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : (std::min)(backoff * 2, std::chrono::milliseconds(1000));
        self->log.Debug("page connection not accepted", {{"err", ec.message()}});
        // Sleep returns false once root is cancelled, which ends the loop.
        if (!co_await base::Sleep(self->root, backoff)) break;
        continue;
      }
      self->listener = nullptr;
      co_return base::Error("accept: " + ec.message());
    }
    backoff = std::chrono::milliseconds(0);
    // The lambda holds self, so Impl outlives Server while any session runs.
    self->tasks.Spawn([self, s = std::move(socket)]() mutable -> asio::awaitable<void> {
      co_await self->session(std::move(s));
    });
  }
  self->listener = nullptr;
  co_return base::Error();
}

// closed is set first so that an accept finishing now still ends the loop. Cancelling the listener
// wakes a pending accept, cancelling root closes every session, and the call then waits for all of
// them.
asio::awaitable<void> Server::Close() {
  auto self = impl_;
  self->closed = true;
  if (self->listener) {
    error_code ec;
    self->listener->cancel(ec);
  }
  self->root.Cancel();
  co_await self->tasks.Wait();
}

// Sends the clock once per interval until ctx is cancelled; the first send comes after one full
// interval.
asio::awaitable<void> Run(Hub& hub, base::Context ctx, std::chrono::steady_clock::duration every) {
  for (;;) {
    bool passed = co_await base::Sleep(ctx, every);
    if (!passed) co_return;
    hub.sendClock();
  }
}

}  // namespace tallywick::web
