// kavu-devnode: makes, removes and lists device nodes of the Ports class, as a serial adapter's driver
// leaves them, so that the component's port listing can be tried in a Wine prefix (see devnode.h).
#include "tools/kavu-devnode/devnode.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Printed to stdout for help and to stderr after wrong use. The exit statuses and columns it names
// must match wrong_use(), refused() and list().
const char usage[] =
    "usage: kavu-devnode add INSTANCE_ID [--port NAME | --no-port] [--name FRIENDLY] [--hardware-id ID]...\n"
    "                        [--replace]\n"
    "       kavu-devnode remove INSTANCE_ID\n"
    "       kavu-devnode list\n"
    "Makes, removes and lists device nodes of the Ports class {4D36E978-E325-11CE-BFC1-08002BE10318} in\n"
    "the system's device manager, as a serial adapter's driver leaves them. Meant for a Wine prefix,\n"
    "where no driver makes any; on Windows it needs an administrator and makes a node without a driver.\n"
    "  add       a present node with this instance ID (USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2), the port\n"
    "            name NAME in its key (PortName; --no-port writes none), the friendly name FRIENDLY and\n"
    "            the hardware IDs given, in order; --replace removes a node with this ID first\n"
    "  remove    the node with this instance ID\n"
    "  list      every present node of the class, one a line: PORT, INSTANCE ID, FRIENDLY NAME and\n"
    "            HARDWARE IDS (separated by ';'), separated by tabs; '-' for a node without PortName.\n"
    "            The names are written in UTF-8\n"
    "The port name of a node links it to no device: under Wine, a COM name reaches a device through the\n"
    "prefix's dosdevices folder (dosdevices/com9 -> /dev/ttyUSB0).\n"
    "Exit status: 0 done, 1 the system refused (the reason is written), 2 wrong use.\n";

// The length is passed explicitly, so the count has no terminator and nulls inside the text are
// kept. Empty text returns early because WideCharToMultiByte fails on a length of 0; a failed
// conversion gives an empty string too.
std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

int wrong_use(const std::string& why) {
    std::fprintf(stderr, "kavu-devnode: %s\n%s", why.c_str(), usage);
    return 2;
}

int refused(const std::string& what, DWORD error) {
    std::fprintf(stderr, "kavu-devnode: %s: %s\n", what.c_str(), kavu_devnode::error_text(error).c_str());
    return 1;
}

// Reads and checks all arguments before it touches the system, so wrong use removes nothing even
// with --replace. A repeated --hardware-id adds to the list; of a repeated --port or --name the
// last one counts.
int add(int argc, wchar_t** argv) {
    // A leading '-' means that an option stands where the ID belongs. The count is tested first,
    // so argv[2] exists.
    if (argc < 3 || argv[2][0] == L'-') return wrong_use("add needs an instance ID");
    kavu_devnode::node device;
    device.instance_id = argv[2];
    bool replace = false, port_given = false;
    for (int i = 3; i < argc; ++i) {
        const std::wstring option = argv[i];
        // The next argument is taken as the value whatever it looks like. An option that needs one
        // but comes last falls through to the error below, which then says "add does not take
        // '--port' here".
        const bool has_value = i + 1 < argc;
        if (option == L"--port" && has_value) {
            device.port_name = argv[++i];
            port_given = true;
        } else if (option == L"--no-port") {
            device.has_port_name = false;
        } else if (option == L"--name" && has_value) {
            device.friendly_name = argv[++i];
        } else if (option == L"--hardware-id" && has_value) {
            device.hardware_ids.push_back(argv[++i]);
        } else if (option == L"--replace") {
            replace = true;
        } else {
            return wrong_use("add does not take '" + to_utf8(option) + "'" + (has_value ? "" : " here"));
        }
    }
    // has_port_name starts true and only --no-port clears it, so these two checks together demand
    // exactly one of the two options.
    if (port_given && !device.has_port_name) return wrong_use("--port and --no-port exclude each other");
    if (!port_given && device.has_port_name) return wrong_use("add needs --port NAME (or --no-port)");
    if (replace) {
        // A missing node is fine here: --replace asks only that none is left before the add.
        const DWORD error = kavu_devnode::remove(device.instance_id);
        if (error != ERROR_SUCCESS && error != ERROR_NO_SUCH_DEVINST)
            return refused("removing " + to_utf8(device.instance_id), error);
    }
    if (const DWORD error = kavu_devnode::add(device)) return refused("adding " + to_utf8(device.instance_id), error);
    return 0;
}

int remove(int argc, wchar_t** argv) {
    if (argc != 3) return wrong_use("remove takes one instance ID");
    // Here a missing node is an error, unlike under --replace.
    if (const DWORD error = kavu_devnode::remove(argv[2])) return refused("removing " + to_utf8(argv[2]), error);
    return 0;
}

int list(int argc) {
    if (argc != 2) return wrong_use("list takes nothing more");
    std::vector<kavu_devnode::node> nodes;
    // The nodes are collected first, so a listing that fails midway prints none of them.
    if (const DWORD error = kavu_devnode::list(nodes)) return refused("listing the ports", error);
    for (const kavu_devnode::node& device : nodes) {
        std::wstring ids;
        for (const std::wstring& id : device.hardware_ids) ids += (ids.empty() ? L"" : L";") + id;
        // '-' stands for no PortName; an empty PortName leaves the first column empty.
        const std::wstring line = (device.has_port_name ? device.port_name : L"-") + L"\t" + device.instance_id +
                                  L"\t" + device.friendly_name + L"\t" + ids + L"\n";
        std::fputs(to_utf8(line).c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

// Wide arguments keep names outside the ANSI code page intact on their way to the system calls.
// The handlers get the whole argv, so their own arguments begin at argv[2].
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return wrong_use("which command?");
    const std::wstring command = argv[1];
    if (command == L"--help" || command == L"-h" || command == L"help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (command == L"add") return add(argc, argv);
    if (command == L"remove") return remove(argc, argv);
    if (command == L"list") return list(argc);
    return wrong_use("no command '" + to_utf8(command) + "'");
}
