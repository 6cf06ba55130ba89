// The serial ports of the system's device manager, listed off the caller's thread.
#pragma once
#include "serial/port_device.h"

#include <windows.h>

#include <cstddef>

// Owns a list of devices; moves, never copies.
class port_device_list {
public:
    static constexpr std::size_t max_devices = 256;

    port_device_list() = default;
    port_device_list(port_device_list&& other) noexcept;
    port_device_list& operator=(port_device_list&& other) noexcept;
    port_device_list(const port_device_list&) = delete;
    port_device_list& operator=(const port_device_list&) = delete;
    ~port_device_list();

    std::size_t size() const { return count_; }
    const port_device& operator[](std::size_t index) const { return items_[index]; }
    // The device whose port name is port (any case); null when none is.
    const port_device* find_port(const wchar_t* port) const;

    // Room for max_devices; false when memory runs out. Used by the listing.
    bool reserve();
    void clear() { count_ = 0; }
    port_device* add();  // null when full or without room

private:
    port_device* items_ = nullptr;
    std::size_t count_ = 0;
};

// Every present device of the Ports class with a COM port name (SetupDiGetClassDevs, DIGCF_PRESENT), in
// the system's order, in place of what out held; printer ports and nodes without a COM name are skipped. Blocks for as long as the
// system takes (seconds on a system with many devices): never call it on the player's main thread.
// False when the system's list could not be read (out then holds what was read before).
bool list_port_devices(port_device_list& out);

// A listing off the caller's thread. When it is done it posts PostMessageW(window, message, 0, number),
// number being Start's, and keeps the list for Take. As with the probes, nothing ever waits for the
// thread: Stop only tells it, and a listing under way finishes by itself, posts nothing and keeps the
// code it runs loaded until it has left it. Goes only with the library.
class port_device_survey {
public:
    port_device_survey() = default;
    port_device_survey(const port_device_survey&) = delete;
    port_device_survey& operator=(const port_device_survey&) = delete;
    ~port_device_survey();

    // Stops a listing under way first. False (and nothing started) when the thread could not be made.
    bool Start(HWND window, UINT message, LPARAM number);
    // After the listing's message with its number: moves the list into out. False for another
    // number, a listing not done, or one already taken.
    bool Take(LPARAM number, port_device_list& out);
    // Nothing is posted once this has returned. Never waits for the thread.
    void Stop();

private:
    struct Listing;
    Listing* listing_ = nullptr;
};
