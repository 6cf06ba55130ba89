// The rules that read a port device's names and identifiers, alone.
#include "serial/port_device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Three table-driven tests pass wide strings to is_com_port_name, vendor_and_product_of and
// instance_id_has_serial_number and compare each answer with the one in the row. They need no
// device and share no state, so the order of rows and tests does not matter. Null is tried after
// each loop rather than in a row, because the failure messages build a std::wstring from the row's
// text and that cannot take null.
struct name_case {
    const wchar_t* name;
    bool com;
};

TEST(port_device_names, only_a_com_name_with_a_number_from_1_to_9999_is_a_com_port_name) {
    // The whole string has to match, in either case: a space at an end, a trailing letter or a
    // leading zero refuses it. COM9999 and COM10000 sit on the two sides of the upper bound.
    const name_case cases[] = {
        {L"COM1", true},      {L"com7", true},       {L"Com255", true},  {L"COM9999", true},
        {L"COM10", true},     {L"COM10000", false},  {L"COM0", false},   {L"COM01", false},
        {L"COM", false},      {L"", false},          {L"LPT1", false},   {L"COM1 ", false},
        {L" COM1", false},    {L"\\\\.\\COM1", false}, {L"COM1a", false}, {L"COM-1", false},
        {L"CNCB0", false},    {L"COX1", false},
    };
    for (const name_case& c : cases) EXPECT_EQ(is_com_port_name(c.name), c.com) << testing::PrintToString(std::wstring(c.name));
    EXPECT_FALSE(is_com_port_name(nullptr));
}

struct model_case {
    const wchar_t* hardware_id;
    bool carries;
    // Both numbers are compared only when carries is true; the zeros in the other rows are
    // fillers.
    unsigned short vendor;
    unsigned short product;
};

TEST(port_device_names, vendor_and_product_come_from_any_enumerators_hardware_id_and_only_from_four_hex_digits) {
    // The two parts may come in either order and either case, after a backslash, & or +. In
    // VID_1A865 the first four digits would do alone, so a reader that stops after four would
    // wrongly accept it.
    const model_case cases[] = {
        {L"USB\\VID_1A86&PID_7523&REV_0264", true, 0x1A86, 0x7523},
        {L"USB\\VID_1A86&PID_7523", true, 0x1A86, 0x7523},
        {L"FTDIBUS\\COMPORT&VID_0403&PID_6001", true, 0x0403, 0x6001},
        {L"USB\\VID_2341&PID_0043&MI_00", true, 0x2341, 0x0043},
        {L"FTDIBUS\\VID_0403+PID_6001+A9XYZ12A\\0000", true, 0x0403, 0x6001},
        {L"usb\\vid_10c4&pid_ea60", true, 0x10C4, 0xEA60},
        {L"USB\\PID_7523&VID_1A86", true, 0x1A86, 0x7523},
        {L"USB\\VID_1A8&PID_7523", false, 0, 0},     // three digits
        {L"USB\\VID_1A865&PID_7523", false, 0, 0},   // five
        {L"USB\\VID_1A86&PID_75G3", false, 0, 0},    // not hex
        {L"USB\\VID_1A86", false, 0, 0},             // no product
        {L"USB\\XVID_1A86&XPID_7523", false, 0, 0},  // not a part of its own
        {L"ROOT\\PORTS", false, 0, 0},
        {L"*PNP0501", false, 0, 0},
        {L"", false, 0, 0},
    };
    for (const model_case& c : cases) {
        // No row expects these values, so a write made for a refused ID shows up below.
        unsigned short vendor = 0xBEEF, product = 0xCAFE;
        EXPECT_EQ(vendor_and_product_of(c.hardware_id, &vendor, &product), c.carries)
            << testing::PrintToString(std::wstring(c.hardware_id));
        // Without a pair both stay as they were.
        EXPECT_EQ(vendor, c.carries ? c.vendor : 0xBEEF) << testing::PrintToString(std::wstring(c.hardware_id));
        EXPECT_EQ(product, c.carries ? c.product : 0xCAFE) << testing::PrintToString(std::wstring(c.hardware_id));
    }
    // The outputs are null too, so the ID has to be refused before anything is written.
    EXPECT_FALSE(vendor_and_product_of(nullptr, nullptr, nullptr));
}

struct serial_case {
    const wchar_t* instance_id;
    bool serial_number;
};

TEST(port_device_names, an_instance_id_carries_a_serial_number_when_its_last_part_has_no_ampersand) {
    // The prefix has 22 characters, so 178 letters bring the ID to 200, which is accepted, and one
    // more to 201, which is refused. Both strings must outlive the table, which holds only their
    // pointers.
    const std::wstring longest = L"USB\\VID_0403&PID_6001\\" + std::wstring(200 - 22, L'A');
    const std::wstring too_long = longest + L"A";
    const serial_case cases[] = {
        {L"USB\\VID_0403&PID_6001\\A9XYZ12", true},
        {L"FTDIBUS\\VID_0403+PID_6001+A9XYZ12A\\0000", true},
        {L"ROOT\\PORTS\\0000", true},
        {longest.c_str(), true},
        {L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", false},       // made from the USB socket
        {L"USB\\VID_2341&PID_0043&MI_00\\6&1F2E3D4C&0&0000", false},  // an interface of a composite device
        // The wrong forms.
        {L"", false},
        {L"USB\\VID_0403&PID_6001", false},
        {L"A9XYZ12", false},
        {L"USB\\\\A9XYZ12", false},
        {L"\\VID_0403&PID_6001\\A9XYZ12", false},
        {L"USB\\VID_0403&PID_6001\\", false},
        {L"USB\\VID_0403&PID_6001\\A9XYZ12\\0", false},
        {L"USB\\VID_0403&PID_6001\\A9 XYZ12", false},
        {L"USB\\VID_0403&PID_6001\\A9,XYZ12", false},
        {L"USB\\VID_0403&PID_6001\\A9\x00E9XYZ12", false},
        {L"USB\\VID_0403&PID_6001\\A9\tXYZ12", false},
        {too_long.c_str(), false},
    };
    for (const serial_case& c : cases) {
        EXPECT_EQ(instance_id_has_serial_number(c.instance_id), c.serial_number)
            << testing::PrintToString(std::wstring(c.instance_id));
    }
    EXPECT_FALSE(instance_id_has_serial_number(nullptr));
}

}  // namespace
