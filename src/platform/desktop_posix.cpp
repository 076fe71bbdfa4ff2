// The desktop where there is no tray and no message box: the page opens in an
// app window of Chromium or Chrome when one is installed, else through
// xdg-open in the user's browser; messages go to standard error.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace tallywick::platform {

namespace {
std::atomic<bool> trayTold{false};
}  // namespace

void useConsole() {}

void tell(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool tellsApart() { return false; }

std::vector<Launch> launches(std::string_view url, const std::string& data, const std::string& searchPath) {
  std::vector<Launch> ways;
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    std::string path = LookPath(name, searchPath);
    if (!path.empty()) ways.push_back(Launch{path, windowArgs(url, data)});
  }
  std::string opener = LookPath("xdg-open", searchPath);
  if (!opener.empty()) ways.push_back(Launch{opener, {std::string(url)}});
  return ways;
}

std::vector<Launch> launches(std::string_view url, const std::string& data) {
  const char* path = std::getenv("PATH");
  return launches(url, data, path ? path : "");
}

void showTray(const base::Logger& log, std::function<void()>, std::function<void()>) {
  if (!trayTold.exchange(true)) log.Info("no tray icon on this system: the page shows and stops Tallywick");
}

void endTray() {}

}  // namespace tallywick::platform
