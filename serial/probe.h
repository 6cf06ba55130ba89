// The probing for a device that went away, off the caller's thread.
#pragma once
#include "serial/port.h"

// Waits, off the caller's thread, for a device to become openable again: after first_delay_ms, and
// then every interval_ms, it probes the device (CheckPort, or the probe given) until the device is
// available, then posts PostMessageW(window, message, failed, lparam) once and ends; failed is the
// number of earlier posts that the window's queue refused (each tried again at the next interval).
// A probe may block for as long as the device takes (an absent Bluetooth port can take seconds to
// fail), so nothing ever waits for the thread: Stop only tells it, and a probe under way finishes by
// itself and posts nothing. Like the listener, the thread keeps the code it runs loaded while it runs.
class CSerialProbe {
public:
    using Probe = CSerial::EPort (*)(const wchar_t* device);

    CSerialProbe() = default;
    CSerialProbe(const CSerialProbe&) = delete;
    CSerialProbe& operator=(const CSerialProbe&) = delete;
    // Goes only with the library, like a port object (see ~CSerialEx): tells the thread without a lock.
    ~CSerialProbe();

    // Stops a probing under way first. False (and nothing started) when the thread could not be
    // made or the device name does not fit a device path.
    bool Start(const wchar_t* device, HWND window, UINT message, LPARAM lparam, DWORD first_delay_ms,
               DWORD interval_ms, Probe probe = &CSerial::CheckPort);
    // Nothing is posted once this has returned. Never waits for the thread.
    void Stop();

private:
    struct Watch;
    Watch* watch_ = nullptr;
};
