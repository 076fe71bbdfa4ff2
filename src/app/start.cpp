// One run of the program after its command line: the data folder, a second
// start's window, the program log, the shipped lists, then serving.
#include <filesystem>
#include <system_error>

#include "app/commands.hpp"
#include "app/folder.hpp"
#include "app/logfile.hpp"
#include "app/serve.hpp"
#include "config/config.hpp"
#include "lists/shipped.hpp"
#include "platform/desktop.hpp"
#include "web/build.hpp"

namespace tallywick::app {

namespace fs = std::filesystem;

namespace {

// Makes folder and its missing parents, each readable by its owner only
// where the system has such permissions.
base::Error makeFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto err = makeFolder(folder.parent_path())) return err;
  }
  if (!fs::create_directory(folder, ec) && ec) {
    return base::Errorf("mkdir {}: {}", folder.string(), ec.message());
  }
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return {};
}

}  // namespace

asio::awaitable<base::Error> start(base::Context ctx, Flags flags) {
  if (flags.browser != "" && flags.browser != "tray" && flags.browser != "none") co_return ErrBrowser;
  auto [data, derr] = dataFolder(flags.data);
  if (derr) co_return derr;
  if (auto err = makeFolder(data)) co_return err;

  if (flags.app()) {
    // A second start of the app only opens the running instance's window.
    auto [file, rerr] = config::Read(data);
    int port = static_cast<int>(file.server.port ? file.server.port : config::kDefaultServerPort);
    if (!rerr && isRunning(port, data)) {
      platform::showWindow(port, data);
      co_return base::Error{};
    }
  }

  auto [logFile, lerr] = openLog(data);
  if (lerr) co_return lerr;
  auto level = std::make_shared<base::LevelVar>(base::Level::Info);
  base::Logger log = newLogger(logFile, level);
  log.Info("Tallywick 7.0b4", {{"build", web::Build()}});
  if (auto err = lists::Lists(data)) log.Warn("a list that is missing was not written", {{"err", err}});

  base::Context sctx = ctx.Child();
  Ready ready;
  if (flags.app()) {
    bool window = flags.browser != "tray";
    ready = [log, sctx, data, window](int port) {
      platform::showTray(
          log, [port, data] { platform::showWindow(port, data); }, [sctx] { sctx.Cancel(); });
      if (window) platform::showWindow(port, data);
    };
  }

  base::Error err = co_await serve(sctx, data, flags.decisions, log, level, ready);
  if (err) {
    log.Error("stopped", {{"err", err}});
  } else {
    log.Info("stopped");
  }
  sctx.Cancel();
  if (flags.app()) platform::endTray();
  logFile->Close();
  co_return err;
}

}  // namespace tallywick::app
