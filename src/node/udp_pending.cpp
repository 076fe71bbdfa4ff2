// Temporary: the UDP handler waits for the awaitable wsjtx::Handler.
#include <stdexcept>

#include "node/internal.hpp"

namespace tallywick::node {

std::unique_ptr<wsjtx::Handler> makeUDPHandler(Node::Impl&, input&, base::Context) {
  throw std::logic_error("UDP inputs are not wired yet");
}

}  // namespace tallywick::node
