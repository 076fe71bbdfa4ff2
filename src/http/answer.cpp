// The answer reader on Beast's HTTP/1 parser. Only the parser's callbacks are
// used: the fields past the first maxHeaders are not kept at all, and body
// bytes go straight from the read buffer to the body or the sink.
#include "http/answer.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "http/internal.hpp"

namespace tallywick::http {

std::string_view Response::Get(std::string_view name) const {
  for (const auto& h : headers)
    if (base::EqualFold(h.name, name)) return h.value;
  return {};
}

namespace internal {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// HTTP's own white space around a header value or reason: spaces and tabs
// only (other bytes belong to the value, whatever they decode to).
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Set by our callbacks to stop the parser where the answer is taken no further.
const error_code stop = bhttp::error::body_limit;

}  // namespace

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One status line with its fields and body, passed on to Answer as it is parsed.
struct Answer::Parser {
  struct Callbacks final : bhttp::basic_parser<false> {
    explicit Callbacks(Answer* owner) : a(owner) {}
    Answer* a;

    void on_request_impl(bhttp::verb, beast::string_view, beast::string_view, int, error_code&) override {}
    void on_response_impl(int code, beast::string_view reason, int, error_code&) override {
      a->resp_.status = code;
      a->resp_.statusText = StatusText(code, trimOWS(std::string_view(reason.data(), reason.size())));
      a->resp_.headers.clear();
      a->location_.clear();
    }
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, error_code&) override {
      std::string_view n(name.data(), name.size());
      std::string_view v = trimOWS(std::string_view(value.data(), value.size()));
      if (a->location_.empty() && base::EqualFold(n, "Location")) a->location_ = std::string(v);
      if (a->resp_.headers.size() < maxHeaders) a->resp_.headers.push_back({std::string(n), std::string(v)});
    }
    void on_header_impl(error_code&) override {
      int s = a->resp_.status;
      a->discard_ = IsRedirect(s) && !a->location_.empty();
      a->sinking_ = !a->discard_ && a->sink_ && *a->sink_ && s >= 200 && s <= 299;
    }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, error_code& ec) override { return take(body, ec); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code& ec) override {
      return take(body, ec);
    }
    void on_finish_impl(error_code&) override {}

    std::size_t take(beast::string_view body, error_code& ec) {
      if (a->piece(std::string_view(body.data(), body.size())) != Step::more) ec = stop;
      return body.size();
    }
  };

  beast::flat_buffer in;
  std::optional<Callbacks> cb;

  void fresh(Answer* a) {
    cb.emplace(a);
    cb->eager(true);
    cb->header_limit(static_cast<std::uint32_t>(maxHeaderBytes));
    cb->body_limit(boost::none);  // ours is applied as the bytes come
    cb->skip(a->head_);
  }
};

Answer::Answer(bool head, std::size_t bodyLimit, bool cutAtLimit, const BodySink* sink)
    : p_(std::make_unique<Parser>()), head_(head), bodyLimit_(bodyLimit), cutAtLimit_(cutAtLimit), sink_(sink) {
  p_->fresh(this);
}

Answer::~Answer() = default;

std::pair<char*, std::size_t> Answer::Room() {
  // The parser refuses long headers before the buffer gets here.
  if (p_->in.size() > maxHeaderBytes + pieceSize) return {nullptr, 0};
  auto b = p_->in.prepare(pieceSize);
  return {static_cast<char*>(b.data()), b.size()};
}

Answer::Step Answer::Took(std::size_t n) {
  if (state_ != Step::more) return state_;
  if (n == 0) return fail("the answer's headers are too long");
  p_->in.commit(n);
  started_ = true;
  return feed();
}

Answer::Step Answer::Ended() {
  if (state_ != Step::more) return state_;
  if (!started_) return fail("the server closed the connection without answering");
  if (!p_->cb->is_header_done()) return fail("the server closed the connection before the answer's end");
  error_code ec;
  p_->cb->put_eof(ec);
  if (ec || !p_->cb->is_done()) return fail("the server closed the connection before the answer's end");
  state_ = Step::done;
  return state_;
}

Answer::Step Answer::feed() {
  auto& in = p_->in;
  for (;;) {
    auto& cb = *p_->cb;
    error_code ec;
    std::size_t used = cb.put(in.data(), ec);
    in.consume(used);
    if (state_ != Step::more) return state_;  // a piece ended the answer
    if (ec == bhttp::error::need_more) return Step::more;
    if (ec == bhttp::error::header_limit) return fail("the answer's headers are too long");
    if (ec) return fail(fmt::format("the server's answer is not HTTP ({})", ec.message()));
    if (cb.is_done()) {
      int s = resp_.status;
      if (s >= 100 && s <= 199 && s != 101) {  // an interim answer: the real one follows
        resp_ = Response{};
        location_.clear();
        p_->fresh(this);
        if (in.size() == 0) return Step::more;
        continue;
      }
      state_ = Step::done;
      return state_;
    }
    if (used == 0 || in.size() == 0) return Step::more;
  }
}

Answer::Step Answer::piece(std::string_view bytes) {
  if (discard_) {
    received_ += bytes.size();
    if (received_ > maxRedirectBody) {
      cut_ = true;
      state_ = Step::done;
    }
    return state_;
  }
  std::size_t room = bodyLimit_ - std::min(received_, bodyLimit_);
  std::size_t take = std::min(bytes.size(), room);
  if (take > 0) {
    std::string_view part = bytes.substr(0, take);
    if (sinking_) {
      if (auto err = (*sink_)(part)) {
        sinkErr_ = err;
        state_ = Step::failed;
        return state_;
      }
    } else {
      resp_.body.append(part);
    }
    received_ += take;
  }
  if (take < bytes.size()) {
    if (!cutAtLimit_) return fail(fmt::format("the answer is longer than {} bytes", bodyLimit_), ErrBodyTooLarge);
    cut_ = true;
    state_ = Step::done;
  }
  return state_;
}

Answer::Step Answer::fail(std::string cause, base::Error id) {
  cause_ = std::move(cause);
  id_ = std::move(id);
  state_ = Step::failed;
  return state_;
}

bool Answer::Reusable() const {
  const auto& cb = *p_->cb;
  return state_ == Step::done && !cut_ && cb.is_done() && cb.keep_alive() && p_->in.size() == 0 &&
         resp_.status != 101;
}

}  // namespace internal
}  // namespace tallywick::http
