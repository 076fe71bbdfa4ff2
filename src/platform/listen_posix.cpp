/*
 * Answers yes: listening sockets reuse their address on this system.
 */
#include "platform/listen.hpp"

namespace tallywick::platform {

bool ReuseListenAddress() { return true; }

}  // namespace tallywick::platform
