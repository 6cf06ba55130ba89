// A serial port as the system's device manager knows it: a device of the Ports class with the port name
// it was given, its own names and identifiers. Free of Win32, so the rules that read the identifiers
// also build natively.
#pragma once
#include <cstddef>

struct port_device {
    // Room for each text, terminator included; a longer one is cut to fit and stays terminated.
    static constexpr std::size_t port_chars = 16;      // "COM7"; ports up to "COM255" and beyond
    static constexpr std::size_t name_chars = 256;     // the friendly name
    static constexpr std::size_t id_chars = 201;       // an instance or hardware ID (200 at most)

    wchar_t port[port_chars];             // PortName: always a COM name
    wchar_t friendly[name_chars];         // "USB-SERIAL CH340 (COM7)"; may be empty
    wchar_t instance_id[id_chars];        // "USB\VID_1A86&PID_7523\5&2A3B4C5D&0&2"; may be empty
    wchar_t hardware_id[id_chars];        // the first of its hardware IDs; may be empty
    unsigned short vendor;                // VID and PID from its hardware IDs; both 0 when
    unsigned short product;               // none of them carries them
};

// Whether name is a COM port name: "COM" (any case) and a number from 1 to 9999 without leading zero.
bool is_com_port_name(const wchar_t* name);

// The vendor and product (VID_xxxx, PID_xxxx, four hex digits each) from one hardware ID, whatever its
// enumerator: "USB\VID_1A86&PID_7523&REV_0264", "FTDIBUS\COMPORT&VID_0403&PID_6001",
// "USB\VID_2341&PID_0043&MI_00". False, leaving both as they were, when it carries no such pair.
bool vendor_and_product_of(const wchar_t* hardware_id, unsigned short* vendor, unsigned short* product);

// Whether an instance ID ends in a serial number of the device's own ("USB\VID_0403&PID_6001\A9XYZ12"),
// rather than one that Windows made from the USB socket or for one interface of a composite device
// (an '&' in its last part: "USB\VID_1A86&PID_7523\5&2A3B4C5D&0&2"). False for an ID of the wrong form.
bool instance_id_has_serial_number(const wchar_t* instance_id);
