/*
 * Picks the XDG configuration folder from the two values it is given and insists that the result
 * is absolute.
 */
#include "platform/folders.hpp"

namespace tallywick::platform {

base::Result<std::string> XDGConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  if (!xdgConfigHome.empty()) {
    if (xdgConfigHome.front() != '/') return {std::string(), base::Error("path in $XDG_CONFIG_HOME is relative")};
    return {std::string(xdgConfigHome), base::Error()};
  }
  if (home.empty()) return {std::string(), base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined")};
  // A relative HOME would make the folder depend on the working directory.
  if (home.front() != '/') return {std::string(), base::Error("path in $HOME is relative")};
  std::string dir(home);
  // Adds a slash only when HOME lacks one, so "/" gives "/.config" and "/home/op" gives
  // "/home/op/.config".
  if (dir.back() != '/') dir.push_back('/');
  return {dir + ".config", base::Error()};
}

}  // namespace tallywick::platform
