// How a listening TCP socket is set up on this system.
#pragma once

namespace tallywick::platform {

// True where a listener should set SO_REUSEADDR before binding. On POSIX it
// lets a listener take its port again while connections of an earlier one
// linger in TIME_WAIT, and never lets two listeners share a port. On Windows
// the same option would let a second listener take a port already in use,
// so it stays off there.
bool ReuseListenAddress();

}  // namespace tallywick::platform
