// A small HTTP server on loopback for tests: records every request and
// answers as its handler says. It runs on its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

namespace tallywick::http::fake {

struct Seen {
  std::string method;
  std::string target;  // path and query
  std::vector<Header> headers;
  std::string body;
  std::string Get(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string reason;  // empty: the standard one
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hang = false;   // never answer; wait until the client closes
  bool close = false;  // close the connection after this answer
  bool drop = false;   // close the connection without answering
  std::string raw;     // when set: these bytes as they stand in place of an answer, then close
};

// A certificate and its private key, PEM, for a server that speaks TLS.
struct Certificate {
  std::string cert;
  std::string key;
};

using Handler = std::function<Answer(const Seen&)>;

class Server {
 public:
  explicit Server(Handler handler, std::string address = "127.0.0.1");
  // A server that speaks https with this certificate.
  Server(Handler handler, Certificate tls, std::string address = "127.0.0.1");
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t Port() const;
  // "http://127.0.0.1:PORT" ("https://" with TLS)
  std::string URL() const;
  std::vector<Seen> Requests() const;
  std::size_t Connections() const;
  // Connections the client closed while the server kept them waiting (hang).
  std::size_t Abandoned() const;
  // Waits (at most limit) until Abandoned() reaches n.
  bool WaitAbandoned(std::size_t n, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallywick::http::fake
