// Which present port holds the remembered receiver, when the configured port is not there. Free of
// Win32: the rules read only the devices' texts.
#pragma once
#include "serial/port_device.h"
#include "settings/receiver_identity.h"

#include <cstddef>

struct follow_choice {
    enum kind_t { none, same_device, by_model };
    kind_t kind;
    const port_device* device;  // the device to open, for same_device and by_model; null for none
};

// The rules, strictest first, over the present devices:
// - the configured port is one of them: nothing is followed (a COM3 that is another device now is
//   still the user's COM3);
// - a device with the remembered instance ID (any case) under another port name: same_device;
// - else, when the remembered ID carries no serial number and exactly one device has the remembered
//   vendor and product: by_model;
// - else (no identity, two candidates or none): none.
follow_choice choose_followed_port(const receiver_identity& remembered, const wchar_t* configured_port,
                                   const port_device* devices, std::size_t count);
