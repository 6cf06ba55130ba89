// Device nodes of the Ports class, made and removed in the system's device manager as a driver's
// installation would leave them: for trying the component's listing of ports in a Wine prefix, where
// no driver makes any. A tool's code: it uses the standard library freely.
#pragma once
#include <windows.h>
#include <setupapi.h>  // the errors of the calls below (ERROR_NO_SUCH_DEVINST, ...)

#include <string>
#include <vector>

namespace kavu_devnode {

struct node {
    std::wstring instance_id;                // "USB\VID_1A86&PID_7523\5&2A3B4C5D&0&2"
    bool has_port_name = true;               // false: the node's key gets no PortName at all
    std::wstring port_name;                  // "COM7", or anything, as a damaged record would hold
    std::wstring friendly_name;              // empty: none is set
    std::vector<std::wstring> hardware_ids;  // empty: none are set
};

// Makes a present node of the Ports class with the given instance ID (used as it is, never generated)
// and records. ERROR_SUCCESS, or the error of the call that failed, with nothing left behind; a node
// with that ID that exists already gives ERROR_DEVINST_ALREADY_EXISTS.
DWORD add(const node& device);

// Removes the node with that instance ID. ERROR_SUCCESS, or the error (ERROR_NO_SUCH_DEVINST when
// there is none).
DWORD remove(const std::wstring& instance_id);

// Every present node of the Ports class with its records, in the system's order. has_port_name is
// false for one without a PortName.
DWORD list(std::vector<node>& out);

// An error of the calls above in words, with its number: "the device exists already (0xE0000207)".
std::string error_text(DWORD error);

}  // namespace kavu_devnode
