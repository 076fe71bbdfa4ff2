// Where the program keeps its files, and which addresses are this machine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tallywick::app {

// The user's configuration folder; the system's own unless a test gives one.
using ConfigFolder = std::function<base::Result<std::string>()>;

// The data folder for the -data value, always absolute: the value itself, or
// "Tallywick7" in the user's configuration folder when it is empty.
base::Result<std::string> dataFolder(std::string_view value, const ConfigFolder& configFolder = {});

// True when url parses and its host is "localhost" or a loopback address;
// false otherwise, also when it does not parse.
bool loopback(std::string_view url);

}  // namespace tallywick::app
