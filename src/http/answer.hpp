// Reading one server answer from the bytes as they arrive, with the client's
// limits: the headers' size and count, the body limit, the sink. Plain C++
// without sockets, so that the client and the parser's fuzz target feed it
// the same way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

namespace tallywick::http::internal {

constexpr std::size_t maxHeaderBytes = 256 << 10;
constexpr std::size_t maxHeaders = 200;
// The most bytes one read takes, and the largest body piece passed on.
constexpr std::size_t pieceSize = 16 << 10;
// A redirect's own body is read past (so the connection can serve again) up
// to this much; a longer one costs the connection.
constexpr std::size_t maxRedirectBody = 64 << 10;

bool IsRedirect(int status);

class Answer {
 public:
  enum class Step { more, done, failed };

  // head: the request was HEAD (the answer has no body whatever it says).
  // bodyLimit, cutAtLimit and sink as in Request; sink may be null.
  Answer(bool head, std::size_t bodyLimit, bool cutAtLimit, const BodySink* sink);
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Room for the next read: at most pieceSize bytes, empty when the
  // headers outgrow their limit (Took(0) then fails).
  std::pair<char*, std::size_t> Room();
  // Takes n bytes just read into Room().
  Step Took(std::size_t n);
  // The server closed the connection.
  Step Ended();

  // After done: the answer, its body (unless it went to the sink or was a
  // redirect's), and the Location of a redirect ("" when it is none).
  Response& Got() { return resp_; }
  const std::string& Location() const { return location_; }
  // After done: the connection may carry another request.
  bool Reusable() const;
  // Some byte of the answer has arrived.
  bool Started() const { return started_; }

  // After failed: the sink's error as it stands, or else a cause to name
  // the request with, recognisable as Identity() when that is set.
  const base::Error& SinkError() const { return sinkErr_; }
  const std::string& Cause() const { return cause_; }
  const base::Error& Identity() const { return id_; }

 private:
  struct Parser;
  Step feed();
  Step header();
  Step fail(std::string cause, base::Error id = {});
  Step piece(std::string_view bytes);

  std::unique_ptr<Parser> p_;
  bool head_;
  std::size_t bodyLimit_;
  bool cutAtLimit_;
  const BodySink* sink_;

  Response resp_;
  std::string location_;
  bool started_ = false;
  bool discard_ = false;  // a redirect's own body
  bool sinking_ = false;  // a 2xx body going to the sink
  bool cut_ = false;      // stopped short on purpose: the rest is left unread
  std::size_t received_ = 0;
  Step state_ = Step::more;
  std::string cause_;
  base::Error id_;
  base::Error sinkErr_;
};

}  // namespace tallywick::http::internal
