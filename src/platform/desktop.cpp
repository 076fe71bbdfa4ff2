/*
 * Builds the arguments for a Chromium app window and tries the launch ways in order. When none of
 * them starts, showWindow falls back to telling the user the page's address.
 */
#include <filesystem>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace tallywick::platform {

std::vector<std::string> windowArgs(std::string_view url, const std::string& data) {
  return {
      "--app=" + std::string(url),
      "--user-data-dir=" + (std::filesystem::path(data) / "window").string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-sync",
      "--disable-extensions",
      "--disable-component-update",
      "--disable-background-networking",
      "--hide-crash-restore-bubble",
  };
}

base::Error openWindow(const std::vector<Launch>& ways) {
  // This text stays the result only when no way was even attempted.
  base::Error last("no browser found");
  for (const auto& way : ways) {
    // A missing or non-executable program is skipped without replacing the error of an earlier
    // attempt.
    if (!IsExecutable(way.name)) continue;
    auto [pid, err] = StartDetached(way.name, way.args);
    if (!err) return base::Error();
    last = err;
  }
  return last;
}

void showWindow(int port, const std::string& data) {
  std::string url = "http://localhost:" + std::to_string(port) + "/";
  if (auto err = openWindow(launches(url, data))) {
    tell(fmt::format("Tallywick is running, but no browser could be opened ({}).\n\nOpen {}", err.Text(), url));
  }
}

}  // namespace tallywick::platform
