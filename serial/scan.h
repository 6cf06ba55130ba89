// Probes of several devices at once, off the caller's thread.
#pragma once
#include "serial/probe.h"

// Probes several devices at once, each on a thread of its own, so that a device that is slow to open
// delays neither the others nor the caller. The caller waits for the answers as long as it chooses
// (Wait); each answer that comes after that wait is posted instead:
// PostMessageW(window, message, index, answer), index being the device's place in the list given to
// Start and answer its EPort. As with CSerialProbe, nothing ever waits for a probe under way: Stop
// only tells the threads, and a probe that is still running then finishes by itself, posts nothing
// and keeps the code it runs loaded until it has left it.
class CSerialScan {
public:
    using Probe = CSerialProbe::Probe;

    struct Answer {
        bool answered = false;
        CSerial::EPort port = CSerial::EPortUnknownError;  // when answered
    };

    CSerialScan() = default;
    CSerialScan(const CSerialScan&) = delete;
    CSerialScan& operator=(const CSerialScan&) = delete;
    // Goes only with the library, like a port object (see ~CSerialEx): tells the threads without a lock.
    ~CSerialScan();

    // Stops a scan under way first, then starts one probe per device (at most MaxDevices). A device
    // whose name does not fit a device path, or whose thread cannot be made, answers
    // EPortUnknownError at once. False (and nothing started) for more than MaxDevices or when memory
    // runs out.
    bool Start(const wchar_t* const* devices, size_t count, HWND window, UINT message,
               Probe probe = &CSerial::CheckPort);
    // Once after Start: waits until every device has answered or timeout_ms have passed, and fills
    // answers[0 .. count) with what has come. Every answer that comes later is posted; none that is
    // reported here is. True when every device had answered. Without a scan, or called a second
    // time, it gives false and fills nothing.
    bool Wait(DWORD timeout_ms, Answer* answers);
    // Nothing is posted once this has returned. Never waits for a thread.
    void Stop();

    static constexpr size_t MaxDevices = 64;

private:
    struct Scan;
    Scan* scan_ = nullptr;
};
