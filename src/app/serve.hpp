// Running the server: start-up in its fixed order, serving until the server is
// told to stop, and the way out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "app/cli.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"

namespace tallywick::app {

namespace asio = boost::asio;

// Called once the page is served, every node started, with the page's port.
using Ready = std::function<void(int port)>;

// Assembles the server for the data folder (absolute) and runs it until ctx
// or the server's own context ends (the page's Stop). The error is one of
// start-up, or the joined errors of nodes that stopped with one.
boost::asio::awaitable<base::Error> serve(base::Context ctx, std::string data, bool decisions, base::Logger log,
                                          std::shared_ptr<base::LevelVar> level, Ready ready);

// Everything of one run of the program after the command line: the browser
// value's check, the data folder, a second instance's window, the program
// log, the shipped lists, then serve. The error is what the program stopped
// with.
boost::asio::awaitable<base::Error> start(base::Context ctx, Flags flags);

}  // namespace tallywick::app
