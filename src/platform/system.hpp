// Which system the program was built for, as the diagnostics report names it.
#pragma once

#include <string>

namespace tallywick::platform {

// The system and processor: "linux/amd64", "windows/amd64", "linux/arm64".
std::string SystemText();

}  // namespace tallywick::platform
