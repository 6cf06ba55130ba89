/*
 * Builds the printed list of serial ports from two sources: the device manager's records first,
 * then the registry's port map for ports that no record has. The port lines are gathered apart
 * from the result, because the heading before them gives their count. A failure to read the device
 * records adds an error line, and the registry's ports are still listed.
 */
#include "port_list.h"

#include "error_text.h"
#include "serial/port_devices.h"

#include <windows.h>

namespace kavu_host {

namespace {

std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminator: "COM1" gives 5, an empty text 1 and a failed conversion 0.
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back();  // the terminator
    return out;
}

std::string padded(const std::string& port) {
    // "COM1" gets three spaces; a name of 7 characters or more still gets one, so it never runs
    // into the next column.
    constexpr std::size_t width = 7;  // "COM255" and a space
    return port.size() < width ? port + std::string(width - port.size(), ' ') : port + " ";
}

struct system_port {
    std::wstring device;  // "\Device\Serial0"
    std::wstring port;    // "COM1"
};

// The system's list of serial ports: its values name the devices, their data the ports.
std::vector<system_port> system_ports() {
    std::vector<system_port> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[64] = {};
        DWORD name_chars = sizeof name / sizeof name[0];
        // One character is held back: 126 of the 128 bytes are offered, so the terminator written
        // below lands at index 63 at most. Registry strings need not be stored with one. Both
        // sizes are set anew each round because the call overwrites them with the lengths it
        // found.
        DWORD data_bytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result =
            RegEnumValueW(key, index, name, &name_chars, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // An entry that cannot be read, or is not a string, is passed over and the later ones are
        // still tried.
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        data[data_bytes / sizeof(wchar_t)] = L'\0';
        if (data[0]) out.push_back({name, data});
    }
    RegCloseKey(key);
    return out;
}

}  // namespace

std::vector<std::string> describe_system_ports() {
    std::vector<std::string> lines;
    port_device_list devices;
    if (!list_port_devices(devices))
        lines.push_back("kavu-host: error: the device manager's ports could not be read: " +
                        system_message(GetLastError()));
    std::vector<std::string> ports;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const port_device& device = devices[i];
        ports.push_back("  " + padded(narrow(device.port)) +
                        (device.friendly[0] ? narrow(device.friendly) : std::string("(no friendly name)")) + "  [" +
                        (device.instance_id[0] ? narrow(device.instance_id) : std::string("no instance ID")) + "]");
    }
    for (const system_port& p : system_ports()) {
        // A port with a device record is already in the list, with more detail.
        if (devices.find_port(p.port.c_str())) continue;
        ports.push_back("  " + padded(narrow(p.port.c_str())) + "(no device record; the system lists it as " +
                        narrow(p.device.c_str()) + ")");
    }
    if (ports.empty()) {
        lines.push_back("kavu-host: the system has no serial ports");
    } else {
        lines.push_back("kavu-host: the system's serial ports (" + std::to_string(ports.size()) +
                        "): port, friendly name, [instance ID]");
        lines.insert(lines.end(), ports.begin(), ports.end());
    }
    return lines;
}

}  // namespace kavu_host
