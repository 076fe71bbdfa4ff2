/*
 * Reads XDG_CONFIG_HOME and HOME, with an unset variable treated as empty, and applies the XDG
 * rule.
 */
#include <cstdlib>

#include "platform/folders.hpp"

namespace tallywick::platform {

namespace {
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}
}  // namespace

base::Result<std::string> UserConfigFolder() { return XDGConfigFolder(env("XDG_CONFIG_HOME"), env("HOME")); }

}  // namespace tallywick::platform
