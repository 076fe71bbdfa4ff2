// The machine ID on systems without the Windows registry: systemd's file,
// or D-Bus's older copy of the same identifier.
#include "platform/machine_id.hpp"

namespace tallywick::platform {

std::vector<std::string> MachineIDFiles() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

base::Result<std::string> MachineID() { return MachineIDFromFiles(MachineIDFiles()); }

}  // namespace tallywick::platform
