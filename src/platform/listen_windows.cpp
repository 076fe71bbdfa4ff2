/*
 * Answers no: listening sockets do not reuse their address here.
 */
#include "platform/listen.hpp"

namespace tallywick::platform {

bool ReuseListenAddress() { return false; }

}  // namespace tallywick::platform
