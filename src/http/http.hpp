// The outgoing HTTP client: the one way any request leaves the program
// (uploads to the central server, reference file and archive downloads).
//
// Transfers run on one worker thread of the client; their results come back
// on the executor of the coroutine that asked. One Client is shared by every
// node at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tallywick::http {

namespace asio = boost::asio;

struct Header {
  std::string name;
  std::string value;
};

// A connection about to be made.
struct Dial {
  std::string ip;  // numeric, without brackets
  std::uint16_t port = 0;
  bool loopback = false;  // 127.0.0.0/8, ::1 or an IPv4-mapped 127.x address

  // "192.0.2.1:80", "[2001:db8::1]:443".
  std::string String() const;
};

// Decides before each connection whether it may be made; an error refuses it
// (no socket is opened) and becomes the request's error as it stands.
using DialGuard = std::function<base::Error(const Dial&)>;

// A redirect the server asked for.
struct Redirect {
  std::string_view first;  // the URL of the first request of the chain
  std::string_view next;   // the absolute URL the server sends us to
  int requests = 0;        // requests made in the chain so far, the first included
  int status = 0;          // 301, 302, 303, 307 or 308
};

// Decides whether a redirect is followed; an error ends the request with that
// error as it stands. Called on the worker thread: keep it a pure function.
using RedirectRule = std::function<base::Error(const Redirect&)>;

// Receives the body of a 2xx answer piece by piece, on the worker thread, in
// place of Response::body; an error ends the transfer with that error.
using BodySink = std::function<base::Error(std::string_view piece)>;

struct Request {
  std::string method = "GET";
  std::string url;  // http or https
  std::vector<Header> headers;
  std::string body;
  // For the whole exchange, redirects included; zero means none (the caller's
  // context still ends it).
  std::chrono::milliseconds timeout{0};
  // The most body bytes read. Past it, the transfer fails with
  // ErrBodyTooLarge, or, with cutAtLimit, ends with the first bodyLimit bytes
  // as a normal answer (the rest left unread).
  std::size_t bodyLimit = 10 << 20;
  bool cutAtLimit = false;
  RedirectRule redirect;  // empty: the client's rule
  BodySink sink;          // empty: the body goes to Response::body
};

struct Response {
  int status = 0;
  std::string statusText;  // code and reason phrase: "503 Service Unavailable"
  std::vector<Header> headers;
  std::string body;

  // The first value of the header, name without regard to letter case; "" if none.
  std::string_view Get(std::string_view name) const;
};

// Fixed errors, recognised with base::Is also when wrapped.
extern const base::Error ErrCancelled;     // "cancelled": the caller's context ended
extern const base::Error ErrTimeout;       // "timed out": the request's time limit passed
extern const base::Error ErrBodyTooLarge;  // "the answer is too long"
extern const base::Error ErrStopped;       // "the HTTP client has stopped"
extern const base::Error ErrOtherAddress;  // "sent to another address" (SameHost)

// Refuses every address that is not a loopback address, with
// "<address> is not this machine".
DialGuard LoopbackOnly();
// Follows at most 9 redirects, to any host ("stopped after 10 redirects").
RedirectRule AnyHost();
// Follows at most 9 redirects, each only to the host (with its port, as
// written) of the first request; anything else fails with ErrOtherAddress.
RedirectRule SameHost();

struct Options {
  DialGuard guard;        // empty: any address
  RedirectRule redirect;  // for requests without their own; empty: AnyHost()
  std::size_t maxActive = 16;    // transfers running at once; the rest wait their turn
  std::size_t maxWaiting = 1024;  // past this, new requests fail at once
  std::string userAgent = "Tallywick/7.0b4";
  // PEM text of the certificates trusted for https in place of the system's
  // own trust store; empty: the system's.
  std::string roots;
  // How long an unused connection stays open for the next request to the
  // same server; zero or less: none is kept.
  std::chrono::milliseconds keepIdle{60000};
};

class Client {
 public:
  explicit Client(Options opts = {});
  // Cancels what is in flight (Stop) first.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the worker thread. Requests made before wait for it.
  void Start();
  // Ends every transfer in flight or waiting with ErrStopped, then joins the
  // worker. Later requests fail at once with ErrStopped. Idempotent. Results
  // are posted to their callers' executors, so an io_context with a request
  // still waiting must outlive this call; one whose requests have all
  // completed may go at any time (the client has left it by then).
  void Stop();

  // Sends the request and completes on the calling coroutine's executor with
  // the answer, whatever its status; errors are transport failures, the
  // time limit, the body limit, the guard or redirect rule, or ctx ending
  // (ErrCancelled, at once). Any thread's executor may call it.
  asio::awaitable<base::Result<Response>> Do(base::Context ctx, Request req);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace tallywick::http
