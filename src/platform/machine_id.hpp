// The computer's machine ID: a stable identifier that the system keeps, read
// as it stands (callers clean it). On Windows it is the registry value
// SOFTWARE\Microsoft\Cryptography\MachineGuid; elsewhere the machine-id file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tallywick::platform {

// No machine ID is longer; a longer value is refused rather than cut.
inline constexpr std::size_t kMachineIDLimit = 128;

// This computer's machine ID as the system keeps it, not yet cleaned.
// Errors carry the system's own text, such as
// "open /etc/machine-id: no such file or directory".
base::Result<std::string> MachineID();

// The files MachineID reads where there is no Windows registry, in order.
std::vector<std::string> MachineIDFiles();

// Reads the first of paths that exists and holds more than white space (a
// missing or blank file passes on to the next). Error: the system's error for
// a file that cannot be read, "%s is over %d bytes" past limit, or the first
// file's error when none exists. All blank gives "" without error.
base::Result<std::string> MachineIDFromFiles(const std::vector<std::string>& paths,
                                             std::size_t limit = kMachineIDLimit);

}  // namespace tallywick::platform
