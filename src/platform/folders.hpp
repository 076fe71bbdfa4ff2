// Where the user's own settings live: the configuration folder of the system.
// On Windows it is the roaming application-data folder; elsewhere the XDG one.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::platform {

// The user's configuration folder, always absolute. Errors say which setting
// of the system is missing or unusable.
base::Result<std::string> UserConfigFolder();

// The XDG rule, given the values of XDG_CONFIG_HOME and HOME ("" when unset):
// XDG_CONFIG_HOME when set (it must be absolute), else HOME/.config.
// Errors: "path in $XDG_CONFIG_HOME is relative",
// "neither $XDG_CONFIG_HOME nor $HOME are defined".
base::Result<std::string> XDGConfigFolder(std::string_view xdgConfigHome, std::string_view home);

}  // namespace tallywick::platform
