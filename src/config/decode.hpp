// Strict decoding of the settings: keys match without regard to letter case,
// a key that matches no member is an error naming it, a value of the wrong
// type is an error, absent keys keep the target's values, and nothing but
// white space may follow the one value. Plain C++: the fuzz target links it.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "config/config.hpp"

namespace tallywick::config {

// The built-in configuration that stands in for a missing config.json.
std::string_view defaultText();

// nodesGiven, when not null, tells whether the text set the node list: false
// when "nodes" is absent or null (the base file's list then stays).
base::Error decode(std::string_view text, File& into, bool* nodesGiven = nullptr);
base::Error decode(std::string_view text, config::Node& into);

}  // namespace tallywick::config
