// The handler of a UDP input: each report becomes a closure on the node's loop.
#include "node/internal.hpp"

namespace tallywick::node {

namespace {

// Each override moves its arguments into a closure and returns the awaitable from enqueue under
// the handler's context. The matching node method then runs on the node's loop with the stored
// input.
class udpHandler final : public wsjtx::Handler {
 public:
  // Only pointers to the node and the input are kept, and queued closures dereference them later,
  // so both must outlive every closure this handler queues.
  udpHandler(Node::Impl& n, input& in, base::Context ctx) : n_(&n), in_(&in), ctx_(std::move(ctx)) {}

  asio::awaitable<void> Bad(base::Error err, wsjtx::Address from) override {
    return n_->enqueue(ctx_, [n = n_, in = in_, err = std::move(err), from] { n->bad(*in, err, from); });
  }
  asio::awaitable<void> Listening(base::Error err) override {
    return n_->enqueue(ctx_, [n = n_, in = in_, err = std::move(err)] { n->listening(*in, err); });
  }
  asio::awaitable<void> Live(wsjtx::Live live) override {
    // The closure is mutable so the captured live can be moved into lived instead of copied.
    return n_->enqueue(ctx_, [n = n_, in = in_, live = std::move(live)]() mutable { n->lived(*in, std::move(live)); });
  }
  asio::awaitable<void> Spot(spot::Spot s, base::Time at) override {
    return n_->enqueue(ctx_, [n = n_, in = in_, s = std::move(s), at]() mutable { n->spot(at, *in, std::move(s)); });
  }

 private:
  Node::Impl* n_;
  input* in_;
  base::Context ctx_;
};

}  // namespace

// The caller owns the handler; its context is moved in and used for every enqueue.
std::unique_ptr<wsjtx::Handler> makeUDPHandler(Node::Impl& n, input& in, base::Context ctx) {
  return std::make_unique<udpHandler>(n, in, std::move(ctx));
}

}  // namespace tallywick::node
