// The HTTP client on Asio and OpenSSL: one worker thread runs its own
// io_context, every transfer is a coroutine there, and each result is posted
// to the caller's executor. Cancellation completes the caller at once and
// tells the worker to close the transfer's connection.
//
// It speaks HTTP/1.1 over TCP, and over TLS 1.2 or later with the server's
// certificate checked against the system's trust store (or Options::roots)
// and its name. Idle keep-alive connections are kept a while for the next
// request to the same origin. Deliberately left out: proxies (http_proxy and
// its kin are not read), HTTP/2, cookies and compression.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/timefmt.hpp"
#include "http/answer.hpp"
#include "http/http.hpp"
#include "http/internal.hpp"

namespace tallywick::http {

namespace {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
using Done = std::function<void(base::Result<Response>)>;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t maxIdlePerOrigin = 4;
constexpr std::size_t maxIdle = 16;

// The system's words for ec as a lower-case phrase ("connection refused").
std::string message(const error_code& ec) {
  auto m = ec.message();
  if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z')) m[0] = char(m[0] - 'A' + 'a');
  return m;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) return fmt::format("{}ms", d.count());
  return base::FormatG(static_cast<double>(d.count()) / 1000) + "s";
}

std::string opName(std::string_view method) {
  std::string op = base::ToLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op.empty() || op[0] < 'A' || op[0] > 'Z' ? std::string(method) : op;
}

bool tokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validHeader(const Header& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name)
    if (!tokenChar(c)) return false;
  for (unsigned char c : h.value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

bool validMethod(std::string_view m) {
  return !m.empty() && std::all_of(m.begin(), m.end(), [](char c) { return tokenChar(static_cast<unsigned char>(c)); });
}

// One connection to a server, plain or TLS.
struct Conn {
  explicit Conn(asio::io_context& io) : sock(io) {}
  tcp::socket sock;  // moved into tls for https
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  std::string refusal;  // why the server's certificate was refused

  tcp::socket& lowest() { return tls ? tls->next_layer() : sock; }
  void close() {
    error_code ignored;
    lowest().close(ignored);
  }
};

// One request with its redirects. The fields under "worker" belong to the
// worker thread once the transfer is handed over.
struct Transfer {
  Request req;
  std::string first;  // URL of the first request
  std::string op;     // "Get", "Post": the start of every error text
  std::string shown;  // the first URL quoted, its password hidden
  std::optional<SteadyClock::time_point> deadline;

  // worker
  int requests = 1;
  bool aborted = false;   // cancelled, stopped or out of time: every wait ends
  bool timedOut = false;
  bool granted = false;   // handed a running slot while it waited
  asio::steady_timer* wake = nullptr;  // while waiting for a slot
  tcp::resolver* resolver = nullptr;   // while looking up
  Conn* conn = nullptr;                // while connecting or talking

  // any thread
  std::atomic<bool> finished{false};
  Done done;

  // "Post \"http://host/s.php\": cause", recognisable as id when given.
  base::Error wrap(std::string_view cause, const base::Error& id = {}) const {
    std::string text = fmt::format("{} {}: {}", op, shown, cause);
    return id ? base::Wrapped(std::move(text), id) : base::Error(std::move(text));
  }
  base::Error timeout() const { return wrap(fmt::format("timed out after {}", durationText(req.timeout)), ErrTimeout); }
  // What an aborted transfer reports; only a time limit reaches the caller,
  // the other causes have completed it already.
  base::Error ended() const { return timedOut ? timeout() : wrap("cancelled", ErrCancelled); }

  // Delivers the result once; later calls do nothing.
  void complete(base::Result<Response> r) {
    if (finished.exchange(true)) return;
    Done d = std::move(done);
    d(std::move(r));
  }
  void fail(base::Error err) { complete({Response{}, std::move(err)}); }

  // Ends whatever the transfer waits for (worker thread).
  void abortIO() {
    aborted = true;
    if (wake) wake->cancel();
    if (resolver) resolver->cancel();
    if (conn) conn->close();
  }
};

// The request line and headers of one hop.
std::string requestHead(const Request& r, const internal::Target& tg, const std::string& userAgent) {
  auto has = [&](std::string_view name) {
    return std::any_of(r.headers.begin(), r.headers.end(), [&](const Header& h) { return base::EqualFold(h.name, name); });
  };
  std::string head = fmt::format("{} {} HTTP/1.1\r\n", r.method, tg.path);
  if (!has("Host")) head += fmt::format("Host: {}\r\n", tg.hostHeader);
  if (!userAgent.empty() && !has("User-Agent")) head += fmt::format("User-Agent: {}\r\n", userAgent);
  if (!tg.credentials.empty() && !has("Authorization"))
    head += fmt::format("Authorization: Basic {}\r\n", base::Base64Encode(tg.credentials));
  for (const auto& h : r.headers) {
    // The body's framing is ours to state.
    if (base::EqualFold(h.name, "Content-Length") || base::EqualFold(h.name, "Transfer-Encoding")) continue;
    head += h.value.empty() ? fmt::format("{}:\r\n", h.name) : fmt::format("{}: {}\r\n", h.name, h.value);
  }
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH")
    head += fmt::format("Content-Length: {}\r\n", r.body.size());
  head += "\r\n";
  return head;
}

bool asksToClose(const Request& r) {
  return std::any_of(r.headers.begin(), r.headers.end(), [](const Header& h) {
    return base::EqualFold(h.name, "Connection") && base::ToLower(h.value).find("close") != std::string::npos;
  });
}

// What one request and its answer came to.
struct Exchange {
  Response resp;
  std::string location;  // of a redirect
  base::Error err;
  bool retry = false;     // failed before any byte of the answer: safe to send again
  bool reusable = false;  // the connection may carry another request
};

}  // namespace

struct Client::Shared {
  Options opts;
  RedirectRule anyHost = AnyHost();
  std::atomic<std::size_t> inflight{0};
  std::atomic<bool> stopRequested{false};

  std::mutex mu;
  bool stopping = false;  // under mu
  std::thread worker;     // under mu
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);

  // --- worker thread only ---
  bool closed = false;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> live;
  std::deque<Transfer*> waiting;  // for a running slot, in order
  std::size_t active = 0;
  // Made at the first https request: loading the trust store costs memory
  // that a program speaking only plain HTTP need not carry.
  std::optional<ssl::context> tls;
  base::Error tlsErr;

  struct Idle {
    Idle(std::uint64_t i, std::string o, std::unique_ptr<Conn> c, asio::io_context& io)
        : id(i), origin(std::move(o)), conn(std::move(c)), timer(io) {}
    std::uint64_t id;
    std::string origin;
    std::unique_ptr<Conn> conn;
    asio::steady_timer timer;
  };
  std::list<Idle> idle;  // oldest first
  std::uint64_t idleIds = 0;

  void admit(std::shared_ptr<Transfer> t) {
    if (t->finished) return;
    if (closed || stopRequested) return t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
    live.emplace(t.get(), t);
    asio::co_spawn(io, run(std::move(t)), [](std::exception_ptr) {});
  }

  void closeAll() {
    closed = true;
    for (auto& [p, t] : live) {
      t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
      t->abortIO();
    }
    idle.clear();
  }

  asio::awaitable<void> run(std::shared_ptr<Transfer> t) {
    asio::steady_timer deadline(io);
    if (t->deadline) {
      deadline.expires_at(*t->deadline);
      deadline.async_wait([t](error_code ec) {
        if (ec || t->aborted) return;
        t->timedOut = true;
        t->abortIO();
      });
    }
    bool slot = !t->aborted && co_await takeSlot(*t);
    if (slot) {
      base::Result<Response> r;
      try {
        r = co_await perform(*t);
      } catch (const std::exception& e) {
        t->conn = nullptr;
        t->resolver = nullptr;
        r.second = t->wrap(e.what());
      }
      giveSlot();
      if (r.second && t->timedOut) r.second = t->timeout();
      t->complete(std::move(r));
    } else if (t->timedOut) {
      t->fail(t->timeout());
    }
    deadline.cancel();
    live.erase(t.get());
  }

  // A running slot, at once or in turn; false when the transfer ended first.
  asio::awaitable<bool> takeSlot(Transfer& t) {
    if (active < opts.maxActive) {
      ++active;
      co_return true;
    }
    asio::steady_timer wake(io, SteadyClock::time_point::max());
    t.wake = &wake;
    waiting.push_back(&t);
    co_await wake.async_wait(tuple);
    t.wake = nullptr;
    std::erase(waiting, &t);
    if (t.granted && t.aborted) {
      giveSlot();
      co_return false;
    }
    co_return t.granted;
  }

  void giveSlot() {
    --active;
    while (active < opts.maxActive && !waiting.empty()) {
      Transfer* w = waiting.front();
      waiting.pop_front();
      if (w->aborted) continue;
      w->granted = true;
      ++active;
      w->wake->cancel();
    }
  }

  // The request and its redirects.
  asio::awaitable<base::Result<Response>> perform(Transfer& t) {
    for (;;) {
      auto [tg, err] = internal::Split(t.req.url);
      if (err) co_return base::Result<Response>{Response{}, t.requests == 1 ? err : t.wrap(err.Text())};
      Exchange x = co_await hop(t, tg);
      if (x.err) co_return base::Result<Response>{Response{}, x.err};
      std::string next;
      if (internal::IsRedirect(x.resp.status) && !x.location.empty()) next = internal::Resolve(t.req.url, x.location);
      if (next.empty()) co_return base::Result<Response>{std::move(x.resp), {}};

      const RedirectRule& rule = t.req.redirect ? t.req.redirect : opts.redirect ? opts.redirect : anyHost;
      if (auto refusal = rule(Redirect{t.first, next, t.requests, x.resp.status}))
        co_return base::Result<Response>{Response{}, refusal};
      int status = x.resp.status;
      if ((status == 301 || status == 302 || status == 303) && t.req.method != "GET" && t.req.method != "HEAD") {
        t.req.method = "GET";
        t.req.body.clear();
        std::erase_if(t.req.headers, [](const Header& h) {
          return base::EqualFold(h.name, "Content-Type") || base::EqualFold(h.name, "Content-Length");
        });
      }
      t.req.url = std::move(next);
      ++t.requests;
    }
  }

  // One request on a kept connection or a new one. A kept connection that
  // the server closed meanwhile fails before any answer: the request then
  // goes once more on a new connection.
  asio::awaitable<Exchange> hop(Transfer& t, const internal::Target& tg) {
    std::string head = requestHead(t.req, tg, opts.userAgent);
    for (int attempt = 0;; ++attempt) {
      if (t.aborted) co_return Exchange{{}, {}, t.ended()};
      auto c = attempt == 0 ? takeIdle(tg.origin) : nullptr;
      bool kept = c != nullptr;
      if (!c) {
        auto [made, err] = co_await connect(t, tg);
        if (err) co_return Exchange{{}, {}, err};
        c = std::move(made);
      }
      t.conn = c.get();
      Exchange x;
      if (c->tls) {
        x = co_await talk(t, *c->tls, head);
      } else {
        x = co_await talk(t, c->sock, head);
      }
      t.conn = nullptr;
      if (x.err && x.retry && kept && !t.aborted) continue;
      if (!x.err && x.reusable && !asksToClose(t.req)) putIdle(tg.origin, std::move(c));
      co_return x;
    }
  }

  template <typename Stream>
  asio::awaitable<Exchange> talk(Transfer& t, Stream& s, const std::string& head) {
    Exchange x;
    std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(t.req.body)};
    auto [wec, written] = co_await asio::async_write(s, out, tuple);
    if (t.aborted) co_return Exchange{{}, {}, t.ended()};
    if (wec) {
      x.err = t.wrap(message(wec));
      x.retry = true;
      co_return x;
    }
    internal::Answer a(t.req.method == "HEAD", t.req.bodyLimit, t.req.cutAtLimit, t.req.sink ? &t.req.sink : nullptr);
    auto step = internal::Answer::Step::more;
    while (step == internal::Answer::Step::more) {
      auto [p, n] = a.Room();
      if (n == 0) {
        step = a.Took(0);
        break;
      }
      auto [rec, got] = co_await s.async_read_some(asio::buffer(p, n), tuple);
      if (t.aborted) co_return Exchange{{}, {}, t.ended()};
      if (rec == asio::error::eof || rec == ssl::error::stream_truncated) {
        // A TLS server that closes without its closing message cut the
        // answer short, unless the answer runs to the connection's end.
        step = a.Ended();
      } else if (rec) {
        x.err = t.wrap(message(rec));
        x.retry = !a.Started();
        co_return x;
      } else {
        step = a.Took(got);
      }
    }
    if (step == internal::Answer::Step::failed) {
      x.err = a.SinkError() ? a.SinkError() : t.wrap(a.Cause(), a.Identity());
      x.retry = !a.Started();
      co_return x;
    }
    x.reusable = a.Reusable();
    x.location = a.Location();
    x.resp = std::move(a.Got());
    co_return x;
  }

  // Every address of the host in turn, each first shown to the guard.
  asio::awaitable<std::pair<std::unique_ptr<Conn>, base::Error>> connect(Transfer& t, const internal::Target& tg) {
    using Made = std::pair<std::unique_ptr<Conn>, base::Error>;
    std::vector<tcp::endpoint> addrs;
    error_code ec;
    auto ip = asio::ip::make_address(tg.host, ec);
    if (!ec) {
      addrs.emplace_back(ip, tg.port);
    } else {
      tcp::resolver r(io);
      t.resolver = &r;
      auto [rec, found] =
          co_await r.async_resolve(tg.host, std::to_string(tg.port), tcp::resolver::numeric_service, tuple);
      t.resolver = nullptr;
      if (t.aborted) co_return Made{nullptr, t.ended()};
      if (rec) co_return Made{nullptr, t.wrap(fmt::format("lookup {}: {}", tg.host, message(rec)))};
      for (const auto& e : found) addrs.push_back(e.endpoint());
    }
    base::Error refused;
    error_code last;
    bool tried = false;
    for (const auto& addr : addrs) {
      if (opts.guard) {
        if (auto err = opts.guard(internal::Describe(addr.data(), addr.size()))) {
          if (!refused) refused = err;
          continue;
        }
      }
      tried = true;
      auto c = std::make_unique<Conn>(io);
      c->sock.open(addr.protocol(), ec);
      if (ec) {
        last = ec;
        continue;
      }
      t.conn = c.get();
      auto [cec] = co_await c->sock.async_connect(addr, tuple);
      t.conn = nullptr;
      if (t.aborted) co_return Made{nullptr, t.ended()};
      if (cec) {
        last = cec;
        continue;
      }
      c->sock.set_option(tcp::no_delay(true), ec);
      if (tg.tls) {
        if (auto err = co_await handshake(t, *c, tg)) co_return Made{nullptr, err};
      }
      co_return Made{std::move(c), base::Error()};
    }
    if (!tried) co_return Made{nullptr, refused ? refused : t.wrap(fmt::format("no address for {}", tg.host))};
    co_return Made{nullptr, t.wrap(message(last))};
  }

  base::Error makeTLS() {
    if (tls) return tlsErr;
    tls.emplace(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    tls->set_verify_mode(ssl::verify_peer);
    error_code ec;
    if (opts.roots.empty()) {
      tls->set_default_verify_paths(ec);
    } else {
      tls->add_certificate_authority(asio::buffer(opts.roots), ec);
    }
    if (ec) tlsErr = base::Errorf("the trusted certificates cannot be read: {}", message(ec));
    return tlsErr;
  }

  asio::awaitable<base::Error> handshake(Transfer& t, Conn& c, const internal::Target& tg) {
    if (auto err = makeTLS()) co_return t.wrap(err.Text());
    c.tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(c.sock), *tls);
    error_code notIP;
    asio::ip::make_address(tg.host, notIP);
    // Server names only: an address is not a name to indicate.
    if (notIP) SSL_set_tlsext_host_name(c.tls->native_handle(), tg.host.c_str());
    c.tls->set_verify_mode(ssl::verify_peer);
    c.tls->set_verify_callback([conn = &c, host = tg.host](bool preverified, ssl::verify_context& vc) {
      X509_STORE_CTX* store = vc.native_handle();
      if (!preverified) {
        if (conn->refusal.empty())
          conn->refusal = fmt::format("the server's certificate is not trusted ({})",
                                      X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
        return false;
      }
      if (X509_STORE_CTX_get_error_depth(store) == 0 && !ssl::host_name_verification(host)(true, vc)) {
        conn->refusal = fmt::format("the server's certificate is not for {}", host);
        return false;
      }
      return true;
    });
    t.conn = &c;
    auto [hec] = co_await c.tls->async_handshake(ssl::stream_base::client, tuple);
    t.conn = nullptr;
    if (t.aborted) co_return t.ended();
    if (hec) co_return t.wrap(c.refusal.empty() ? "TLS handshake: " + message(hec) : c.refusal);
    co_return base::Error();
  }

  // --- idle connections ---

  std::unique_ptr<Conn> takeIdle(const std::string& origin) {
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if (it->origin != origin) continue;
      auto c = std::move(it->conn);
      idle.erase(std::next(it).base());
      error_code ignored;
      c->lowest().cancel(ignored);  // the watch for the server closing it
      return c;
    }
    return nullptr;
  }

  void putIdle(const std::string& origin, std::unique_ptr<Conn> c) {
    if (closed || opts.keepIdle.count() <= 0) return;
    auto same = [&](const Idle& e) { return e.origin == origin; };
    if (static_cast<std::size_t>(std::count_if(idle.begin(), idle.end(), same)) >= maxIdlePerOrigin) {
      idle.erase(std::find_if(idle.begin(), idle.end(), same));
    } else if (idle.size() >= maxIdle) {
      idle.pop_front();
    }
    std::uint64_t id = ++idleIds;
    auto& e = idle.emplace_back(id, origin, std::move(c), io);
    e.timer.expires_after(opts.keepIdle);
    e.timer.async_wait([this, id](error_code ec) {
      if (!ec) dropIdle(id);
    });
    // Anything arriving on an idle connection is its end (or garbage):
    // either way it can carry no request.
    e.conn->lowest().async_wait(tcp::socket::wait_read, [this, id](error_code ec) {
      if (ec != asio::error::operation_aborted) dropIdle(id);
    });
  }

  void dropIdle(std::uint64_t id) {
    auto it = std::find_if(idle.begin(), idle.end(), [&](const Idle& e) { return e.id == id; });
    if (it != idle.end()) idle.erase(it);
  }
};

Client::Client(Options opts) : s_(std::make_shared<Shared>()) {
  s_->opts = std::move(opts);
  if (s_->opts.maxActive == 0) s_->opts.maxActive = 1;
}

Client::~Client() { Stop(); }

void Client::Start() {
  std::lock_guard lock(s_->mu);
  if (s_->stopping || s_->worker.joinable()) return;
  s_->worker = std::thread([s = s_.get()] { s->io.run(); });
}

void Client::Stop() {
  std::thread worker;
  {
    std::lock_guard lock(s_->mu);
    if (s_->stopping) return;
    s_->stopping = true;
    s_->stopRequested = true;
    asio::post(s_->io, [s = s_.get()] { s->closeAll(); });
    worker = std::move(s_->worker);
  }
  s_->work.reset();
  if (worker.joinable()) {
    worker.join();
  } else {
    s_->io.run();  // never started: end here what waited for the worker
  }
}

asio::awaitable<base::Result<Response>> Client::Do(base::Context ctx, Request req) {
  auto ex = co_await asio::this_coro::executor;
  auto t = std::make_shared<Transfer>();
  t->op = opName(req.method);
  t->shown = base::Quote(internal::HidePassword(req.url));
  if (auto err = internal::CheckURL(req.url)) co_return base::Result<Response>{Response{}, err};
  if (req.method.empty()) req.method = "GET";
  if (!validMethod(req.method))
    co_return base::Result<Response>{Response{}, base::Errorf("method {} is not valid", base::Quote(req.method, 100))};
  for (const auto& h : req.headers)
    if (!validHeader(h)) co_return base::Result<Response>{Response{}, base::Errorf("header {} is not valid", base::Quote(h.name, 100))};
  if (ctx.Cancelled()) co_return base::Result<Response>{Response{}, t->wrap("cancelled", ErrCancelled)};

  auto s = s_;
  if (s->inflight.fetch_add(1) >= s->opts.maxActive + s->opts.maxWaiting) {
    s->inflight.fetch_sub(1);
    co_return base::Result<Response>{Response{}, t->wrap("too many requests at once")};
  }
  t->first = req.url;
  // A limit too long for the clock to count is no limit.
  constexpr auto countable = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::duration::max()) / 2;
  if (req.timeout.count() > 0 && req.timeout < countable)
    t->deadline = base::Later(SteadyClock::now(), SteadyClock::duration(req.timeout));
  t->req = std::move(req);

  base::Context::Registration reg;
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(base::Result<Response>)>(
      [&](auto handler) {
        // The result is posted from the worker (or whichever thread ends the
        // transfer), and post() still signals the io_context after it has
        // queued the handler. The gate, held across post(), keeps the handler
        // from resuming the caller until then: once the caller goes on, and
        // may end and destroy its io_context, no other thread is inside it.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto gate = std::make_shared<std::mutex>();
        t->done = [h = std::move(h), ex, gate](base::Result<Response> r) mutable {
          std::lock_guard posting(*gate);
          asio::post(ex, [h = std::move(h), r = std::move(r), gate]() mutable {
            { std::lock_guard posted(*gate); }
            (*h)(std::move(r));
          });
        };
        bool stopped;
        {
          std::lock_guard lock(s->mu);
          stopped = s->stopping;
          if (!stopped) asio::post(s->io, [w = s.get(), t] { w->admit(t); });
        }
        if (stopped) return t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
        reg = ctx.OnCancel([s, t] {
          t->fail(t->wrap("cancelled", ErrCancelled));
          asio::post(s->io, [t] { t->abortIO(); });
        });
      },
      asio::use_awaitable);
  reg.Reset();
  s->inflight.fetch_sub(1);
  co_return result;
}

}  // namespace tallywick::http
