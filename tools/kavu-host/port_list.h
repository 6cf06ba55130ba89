// The system's serial ports in words, for kavu-host's `ports` and --ports: each port of the device
// manager with its friendly name and instance ID, then the ports that the system's list
// (HARDWARE\DEVICEMAP\SERIALCOMM) names and no device record has.
#pragma once

#include <string>
#include <vector>

namespace kavu_host {

// The lines to print, the first saying how many ports there are. Lists the device manager on the
// calling thread: it may take a while on a system with many devices.
std::vector<std::string> describe_system_ports();

}  // namespace kavu_host
