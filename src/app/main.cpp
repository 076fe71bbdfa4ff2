// tallywick7: a console command, or the program itself until it is told to stop.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/commands.hpp"
#include "app/report.hpp"
#include "app/serve.hpp"
#include "platform/desktop.hpp"

namespace asio = boost::asio;
using namespace tallywick;

int main(int argc, char** argv) {
  app::started();
  std::vector<std::string> args(argv + 1, argv + argc);
  // A command runs on the console with the arguments after its name and returns its exit code; no
  // event loop is started.
  if (app::isCommand(args)) {
    platform::useConsole();
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return app::command(args.front(), rest, std::cout);
  }
  app::Parsed parsed = app::parseCommandLine(args, std::cerr);
  // A non-negative exit means parsing already decided the outcome, such as help or bad flags.
  if (parsed.exit >= 0) return parsed.exit;
  platform::useConsole();

  // One thread runs everything, matching the concurrency hint of 1.
  asio::io_context io(1);
  base::Context root = base::Context::Background(io.get_executor());
  asio::signal_set signals(io, SIGINT, SIGTERM);
  // SIGINT or SIGTERM cancels the root context that app::start runs under; an error code, as when
  // the wait is cancelled at 443, cancels nothing.
  signals.async_wait([root](const boost::system::error_code& ec, int) {
    if (!ec) root.Cancel();
  });
  base::Error err;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        err = co_await app::start(root, parsed.flags);
        // The pending signal wait would keep io.run from returning after start has finished.
        signals.cancel();
      },
      [](std::exception_ptr e) {
        // An exception from the coroutine is rethrown out of io.run.
        if (e) std::rethrow_exception(e);
      });
  io.run();

  if (err) {
    std::cerr << app::stoppedLine(err) << '\n';
    // A message box is shown as well only in app mode and when platform::tellsApart holds.
    if (parsed.flags.app() && platform::tellsApart()) platform::tell(std::string(app::kStoppedBox) + err.Text());
    return 1;
  }
  return 0;
}
