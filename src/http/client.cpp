// The HTTP client on libcurl: one multi handle driven by one worker thread.
//
// Callers hand over a Transfer under a mutex and wake the worker with
// curl_multi_wakeup; the worker runs every transfer and posts each result to
// the caller's executor. Cancellation completes the caller at once and tells
// the worker to drop the transfer, which closes its connection.
#include <curl/curl.h>
#include <sys/socket.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/text.hpp"
#include "base/timefmt.hpp"
#include "http/http.hpp"
#include "http/internal.hpp"

namespace tallywick::http {

const base::Error ErrCancelled = base::Error::Sentinel("cancelled");
const base::Error ErrTimeout = base::Error::Sentinel("timed out");
const base::Error ErrBodyTooLarge = base::Error::Sentinel("the answer is too long");
const base::Error ErrStopped = base::Error::Sentinel("the HTTP client has stopped");

std::string_view Response::Get(std::string_view name) const {
  for (const auto& h : headers)
    if (base::EqualFold(h.name, name)) return h.value;
  return {};
}

namespace {

using SteadyClock = std::chrono::steady_clock;
using Done = std::function<void(base::Result<Response>)>;

constexpr std::size_t maxHeaderBytes = 256 << 10;
constexpr std::size_t maxHeaders = 200;
constexpr int idlePollMs = 3600 * 1000;

// HTTP's own white space around a header value or reason: spaces and tabs
// only (other bytes belong to the value, whatever they decode to).
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request with its redirects. The fields under "worker" belong to the
// worker thread once the transfer is handed over.
struct Transfer {
  Request req;
  std::string first;  // URL of the first request
  std::string op;     // "Get", "Post": the start of every error text
  std::string shown;  // the first URL quoted, its password hidden
  std::optional<SteadyClock::time_point> deadline;
  const DialGuard* guard = nullptr;
  const RedirectRule* rule = nullptr;

  // worker
  int requests = 1;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Response resp;
  bool hasLocation = false;
  bool discard = false;  // a redirect's own body
  bool sinking = false;  // a 2xx body going to req.sink
  bool cut = false;      // stopped at the body limit on purpose
  std::size_t received = 0;
  std::size_t headerBytes = 0;
  base::Error failure;  // ours: body limit, sink, header size
  base::Error refused;  // the dial guard's, used when no connection came about

  // any thread
  std::atomic<bool> finished{false};
  Done done;

  // "Post \"http://host/s.php\": cause", recognisable as id when given.
  base::Error wrap(std::string_view cause, const base::Error& id) const {
    std::string text = fmt::format("{} {}: {}", op, shown, cause);
    return id ? base::Wrapped(std::move(text), id) : base::Error(std::move(text));
  }
  // Delivers the result once; later calls do nothing.
  void complete(base::Result<Response> r) {
    if (finished.exchange(true)) return;
    Done d = std::move(done);
    d(std::move(r));
  }
  void fail(base::Error err) { complete({Response{}, std::move(err)}); }
};

std::string opName(std::string_view method) {
  std::string op = base::ToLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op.empty() || op[0] < 'A' || op[0] > 'Z' ? std::string(method) : op;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) return fmt::format("{}ms", d.count());
  return base::FormatG(static_cast<double>(d.count()) / 1000) + "s";
}

// The error buffer's text as a lower-case phrase.
std::string causeText(const Transfer& t, CURLcode rc) {
  std::string text = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') text[0] += 'a' - 'A';
  return text;
}

bool validHeader(const Header& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name)
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  for (unsigned char c : h.value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

// --- libcurl callbacks (worker thread) ---

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  t->headerBytes += len;
  if (t->headerBytes > maxHeaderBytes) {
    t->failure = t->wrap("the answer's headers are too long", {});
    return 0;
  }
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (base::StartsWith(line, "HTTP/")) {
    // A new answer (after a 1xx one, too): start afresh.
    t->resp.headers.clear();
    t->hasLocation = false;
    t->discard = false;
    t->sinking = false;
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    auto [code, err] = base::ParseInt(rest.substr(0, rest.find(' ')));
    t->resp.status = err || code < 100 || code > 999 ? 0 : static_cast<int>(code);
    auto rsp = rest.find(' ');
    std::string_view reason = rsp == std::string_view::npos ? std::string_view{} : trimOWS(rest.substr(rsp + 1));
    t->resp.statusText = internal::StatusText(t->resp.status, reason);
    return len;
  }
  if (line.empty()) {
    t->discard = isRedirect(t->resp.status) && t->hasLocation;
    t->sinking = t->req.sink && t->resp.status >= 200 && t->resp.status <= 299;
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view name = line.substr(0, colon);
  if (base::EqualFold(name, "Location")) t->hasLocation = true;
  if (t->resp.headers.size() < maxHeaders)
    t->resp.headers.push_back({std::string(name), std::string(trimOWS(line.substr(colon + 1)))});
  return len;
}

size_t onWrite(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->discard) return len;
  size_t room = t->req.bodyLimit - std::min(t->received, t->req.bodyLimit);
  size_t take = std::min(len, room);
  if (take > 0) {
    std::string_view piece(p, take);
    if (t->sinking) {
      if (auto err = t->req.sink(piece)) {
        t->failure = err;
        return 0;
      }
    } else {
      t->resp.body.append(piece);
    }
    t->received += take;
  }
  if (take < len) {
    if (t->req.cutAtLimit) {
      t->cut = true;
    } else {
      t->failure = t->wrap(fmt::format("the answer is longer than {} bytes", t->req.bodyLimit), ErrBodyTooLarge);
    }
    return 0;  // ends the transfer
  }
  return len;
}

curl_socket_t onOpenSocket(void* ud, curlsocktype, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->guard && *t->guard) {
    Dial d = internal::Describe(&a->addr, a->addrlen);
    if (auto err = (*t->guard)(d)) {
      if (!t->refused) t->refused = err;
      return CURL_SOCKET_BAD;
    }
  }
  int type = a->socktype;
#ifdef SOCK_CLOEXEC
  type |= SOCK_CLOEXEC;
#endif
  return ::socket(a->family, type, a->protocol);
}

// Sets every option of the transfer's current hop on its (fresh or reset) handle.
base::Error configure(Transfer& t, const std::string& userAgent) {
  CURL* e = t.easy;
  t.errbuf[0] = 0;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  if (!userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
  if (t.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - SteadyClock::now());
    if (left.count() <= 0) return t.wrap(fmt::format("timed out after {}", durationText(t.req.timeout)), ErrTimeout);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (curl_easy_setopt(e, CURLOPT_URL, t.req.url.c_str()) != CURLE_OK)
    return base::Errorf("{} is not a web address", base::Quote(t.req.url, 100));

  const std::string& m = t.req.method;
  if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (m == "POST" || !t.req.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body.data());
    }
  }

  curl_slist_free_all(t.headers);
  t.headers = nullptr;
  bool hasType = false;
  for (const auto& h : t.req.headers) {
    hasType = hasType || base::EqualFold(h.name, "Content-Type");
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t.headers = curl_slist_append(t.headers, line.c_str());
  }
  // No waiting for "100 Continue", and no form type that the caller did not ask for.
  t.headers = curl_slist_append(t.headers, "Expect:");
  if (!hasType) t.headers = curl_slist_append(t.headers, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  return {};
}

void resetHop(Transfer& t) {
  t.resp = Response{};
  t.hasLocation = t.discard = t.sinking = t.cut = false;
  t.received = t.headerBytes = 0;
}

}  // namespace

struct Client::Shared {
  Options opts;
  RedirectRule anyHost = AnyHost();
  std::atomic<std::size_t> inflight{0};

  std::mutex mu;
  std::deque<std::shared_ptr<Transfer>> incoming;  // under mu
  std::vector<std::shared_ptr<Transfer>> cancels;  // under mu
  bool stopping = false;                            // under mu
  CURLM* multi = nullptr;  // wakeups under mu; everything else on the worker
  std::thread worker;

  // worker thread only
  std::deque<std::shared_ptr<Transfer>> waiting;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;

  void wake() {
    if (multi) curl_multi_wakeup(multi);
  }

  void detach(Transfer& t) {
    if (!t.easy) return;
    curl_multi_remove_handle(multi, t.easy);
    active.erase(t.easy);
    curl_easy_cleanup(t.easy);
    curl_slist_free_all(t.headers);
    t.easy = nullptr;
    t.headers = nullptr;
  }

  // Moves waiting transfers into curl while there is room; drops the ones
  // already finished (cancelled) and fails the ones whose time is up.
  void startWaiting() {
    auto now = SteadyClock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
      Transfer& t = **it;
      if (t.finished) {
        it = waiting.erase(it);
      } else if (t.deadline && *t.deadline <= now) {
        t.fail(t.wrap(fmt::format("timed out after {}", durationText(t.req.timeout)), ErrTimeout));
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    while (!waiting.empty() && active.size() < opts.maxActive) {
      auto t = std::move(waiting.front());
      waiting.pop_front();
      t->easy = curl_easy_init();
      if (!t->easy) {
        t->fail(t->wrap("out of memory", {}));
        continue;
      }
      if (auto err = configure(*t, opts.userAgent)) {
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headers);
        t->easy = nullptr;
        t->headers = nullptr;
        t->fail(err);
        continue;
      }
      curl_multi_add_handle(multi, t->easy);
      active.emplace(t->easy, std::move(t));
    }
  }

  // A transfer that curl has finished: the answer, an error, or a redirect.
  void finished(std::shared_ptr<Transfer> tp, CURLcode rc) {
    Transfer& t = *tp;
    if (t.finished) return detach(t);
    if (rc == CURLE_WRITE_ERROR && t.cut && !t.failure) rc = CURLE_OK;
    base::Error err;
    if (t.failure) {
      err = t.failure;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      err = t.wrap(fmt::format("timed out after {}", durationText(t.req.timeout)), ErrTimeout);
    } else if (rc != CURLE_OK) {
      err = t.refused ? t.refused : t.wrap(causeText(t, rc), {});
    }
    if (err) {
      detach(t);
      return t.fail(err);
    }
    if (t.resp.status == 0) {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      t.resp.status = static_cast<int>(code);
      t.resp.statusText = internal::StatusText(t.resp.status, {});
    }
    char* location = nullptr;
    if (isRedirect(t.resp.status) && curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location) {
      std::string next = location;
      const RedirectRule& rule = t.rule && *t.rule ? *t.rule : opts.redirect ? opts.redirect : anyHost;
      if (auto refusal = rule(Redirect{t.first, next, t.requests, t.resp.status})) {
        detach(t);
        return t.fail(refusal);
      }
      int status = t.resp.status;
      if (status == 301 || status == 302 || status == 303) {
        if (t.req.method != "GET" && t.req.method != "HEAD") {
          t.req.method = "GET";
          t.req.body.clear();
          std::erase_if(t.req.headers, [](const Header& h) {
            return base::EqualFold(h.name, "Content-Type") || base::EqualFold(h.name, "Content-Length");
          });
        }
      }
      t.req.url = std::move(next);
      ++t.requests;
      resetHop(t);
      curl_multi_remove_handle(multi, t.easy);
      curl_easy_reset(t.easy);
      if (auto cerr = configure(t, opts.userAgent)) {
        detach(t);
        return t.fail(cerr);
      }
      curl_multi_add_handle(multi, t.easy);
      return;
    }
    Response resp = std::move(t.resp);
    detach(t);
    t.complete({std::move(resp), {}});
  }

  void drain() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = active.find(m->easy_handle);
      if (it == active.end()) continue;
      auto tp = it->second;  // keeps the transfer while it finishes
      finished(std::move(tp), m->data.result);
    }
  }

  int pollTimeout() const {
    int ms = idlePollMs;
    auto now = SteadyClock::now();
    for (const auto& t : waiting) {
      if (!t->deadline) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t->deadline - now).count();
      ms = static_cast<int>(std::clamp<long long>(left + 1, 0, ms));
    }
    return ms;
  }

  void run() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> in;
      std::vector<std::shared_ptr<Transfer>> gone;
      bool stop;
      {
        std::lock_guard lock(mu);
        in.swap(incoming);
        gone.swap(cancels);
        stop = stopping;
      }
      for (auto& t : in) waiting.push_back(std::move(t));
      if (stop) break;
      for (auto& t : gone) detach(*t);
      startWaiting();
      int running = 0;
      curl_multi_perform(multi, &running);
      drain();
      startWaiting();
      curl_multi_poll(multi, nullptr, 0, pollTimeout(), nullptr);
    }
    while (!active.empty()) {
      auto t = active.begin()->second;
      detach(*t);
      t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
    }
    for (auto& t : waiting) t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
    waiting.clear();
  }
};

Client::Client(Options opts) : s_(std::make_shared<Shared>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  s_->opts = std::move(opts);
  if (s_->opts.maxActive == 0) s_->opts.maxActive = 1;
  s_->multi = curl_multi_init();
}

Client::~Client() {
  Stop();
  if (s_->multi) {
    std::lock_guard lock(s_->mu);
    curl_multi_cleanup(s_->multi);
    s_->multi = nullptr;
  }
}

void Client::Start() {
  std::lock_guard lock(s_->mu);
  if (s_->stopping || s_->worker.joinable() || !s_->multi) return;
  s_->worker = std::thread([s = s_.get()] { s->run(); });
}

void Client::Stop() {
  std::thread worker;
  std::deque<std::shared_ptr<Transfer>> left;
  {
    std::lock_guard lock(s_->mu);
    s_->stopping = true;
    s_->wake();
    worker = std::move(s_->worker);
  }
  if (worker.joinable()) worker.join();
  {
    std::lock_guard lock(s_->mu);
    left.swap(s_->incoming);  // never started: nothing took them
  }
  for (auto& t : left) t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
}

asio::awaitable<base::Result<Response>> Client::Do(base::Context ctx, Request req) {
  auto ex = co_await asio::this_coro::executor;
  auto t = std::make_shared<Transfer>();
  t->op = opName(req.method);
  t->shown = base::Quote(internal::HidePassword(req.url));
  if (auto err = internal::CheckURL(req.url)) co_return base::Result<Response>{Response{}, err};
  for (const auto& h : req.headers)
    if (!validHeader(h)) co_return base::Result<Response>{Response{}, base::Errorf("header {} is not valid", base::Quote(h.name, 100))};
  if (req.method.empty()) req.method = "GET";
  if (ctx.Cancelled()) co_return base::Result<Response>{Response{}, t->wrap("cancelled", ErrCancelled)};

  auto s = s_;
  if (s->inflight.fetch_add(1) >= s->opts.maxActive + s->opts.maxWaiting) {
    s->inflight.fetch_sub(1);
    co_return base::Result<Response>{Response{}, t->wrap("too many requests at once", {})};
  }
  t->first = req.url;
  // A limit too long for the clock to count is no limit.
  constexpr auto countable = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::duration::max()) / 2;
  if (req.timeout.count() > 0 && req.timeout < countable)
    t->deadline = base::Later(SteadyClock::now(), SteadyClock::duration(req.timeout));
  t->guard = &s->opts.guard;
  t->req = std::move(req);
  t->rule = &t->req.redirect;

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
          if (!stopped) {
            s->incoming.push_back(t);
            s->wake();
          }
        }
        if (stopped) return t->fail(t->wrap("the HTTP client has stopped", ErrStopped));
        reg = ctx.OnCancel([s, t] {
          t->fail(t->wrap("cancelled", ErrCancelled));
          std::lock_guard lock(s->mu);
          if (!s->stopping) {
            s->cancels.push_back(t);
            s->wake();
          }
        });
      },
      asio::use_awaitable);
  reg.Reset();
  s->inflight.fetch_sub(1);
  co_return result;
}

}  // namespace tallywick::http
