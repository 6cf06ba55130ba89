// The serial code's Win32 calls (serial/win32_calls.h) as a Windows driver and Windows itself answer
// them where Wine is kinder: one call failed on purpose, or one of Windows' rules kept. Every other
// call reaches the real system. One object at a time; it puts the system's calls back as it goes.
// Install and remove it only while no port, probe or scan of the serial code runs.
#pragma once
#include "serial/win32_calls.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class win32_faults {
public:
    // The calls that can be failed on purpose.
    enum call {
        create_file,          // CreateFileW
        get_file_type,        // GetFileType: answers FILE_TYPE_UNKNOWN, with the error
        get_comm_state,
        set_comm_state,
        get_comm_timeouts,
        set_comm_timeouts,
        write_file,           // the write is not started
        get_overlapped_result, // the real call runs (what a read got is kept), then fails
        clear_comm_error,
        read_file,            // the read is not started
        cancel_io,            // CancelIoEx: the read is not cancelled either (a driver ignoring it)
        post_message,
        call_count
    };
    static const char* name_of(call which);

    win32_faults();
    ~win32_faults();
    win32_faults(const win32_faults&) = delete;
    win32_faults& operator=(const win32_faults&) = delete;

    // The next `times` calls of `which`, after `skip` that go through, fail with `error`. For
    // create_file, only opens of `device` (a port name such as "COM3", any when empty) count; for
    // post_message, only posts of `message` (any when 0).
    void fail(call which, DWORD error, unsigned skip = 0, unsigned times = 1, const std::wstring& device = L"",
              UINT message = 0);
    // How many calls a fail() arranged have failed so far.
    unsigned failed(call which) const;
    void clear_failures();

    // Windows opens a serial port for one handle at a time: a second open gets ERROR_ACCESS_DENIED.
    void one_handle_per_port(bool on);
    // Another program holds the port (with one_handle_per_port on).
    void hold_port(const std::wstring& device, bool held);
    // A probe's open (one without FILE_FLAG_OVERLAPPED) of the device keeps it this long before it
    // answers, as a Bluetooth port may.
    void slow_probe(const std::wstring& device, DWORD ms);
    // Opens of the device that went through, probes and the component's alike.
    unsigned opens_of(const std::wstring& device) const;

    // The posted-message quota of the test's thread, for the serial code's posts (Windows: 10,000).
    // Posts beyond it fail with ERROR_NOT_ENOUGH_QUOTA until the thread takes messages; 0 is none.
    // Must be set on the thread whose windows get the posts.
    void post_quota(unsigned quota);
    // Posts of the message made through the layer to the test thread's windows that wait in its queue
    // now (those the thread has not taken).
    unsigned posts_waiting(UINT message) const;

    // A driver (or an earlier program) that left fAbortOnError set: GetCommState reports it set until
    // a SetCommState clears it. Whether the last SetCommState of the port left it set.
    void abort_on_error_left_set(bool on);
    bool abort_on_error_set() const;

    // The suspend and resume notification as the system gives it: the registration is recorded (and
    // passed on to the system's), and these call the recorded callback as the system does, from a
    // thread of their own. False when nothing is registered, or what is registered lies in a library
    // that is no longer loaded (a registration left behind at its unload).
    bool registered() const;
    unsigned registrations() const;
    unsigned unregistrations() const;
    // False also when the callback did not return within power_callback_bound_ms (it is left to
    // return by itself), so that a callback that hangs fails its test instead of holding it.
    bool power_event(ULONG event);
    // How long the last callback that power_event made took to return.
    DWORD last_power_callback_ms() const;
    static constexpr DWORD power_callback_bound_ms = 5000;

    // The receiver window's timers (SetTimer): the next `times`, after `skip` that go through, fail
    // with `error`. How many have failed so far.
    void fail_set_timer(DWORD error, unsigned skip = 0, unsigned times = 1);
    unsigned set_timer_failures() const;

    // --- the read tap (the chaos soak) ---------------------------------------------------------
    // Every byte that an overlapped read of a serial port brought to its caller, in order: through
    // a GetOverlappedResult that succeeded, or that ended with ERROR_OPERATION_ABORTED or
    // ERROR_TIMEOUT (Windows keeps what such a read got, and so do the serial threads). What a read
    // got whose result was failed otherwise never reached the caller: those bytes count as destroyed.
    // Each overlapped open of a port that went through starts a new piece (its code window is new).
    struct tap_piece {
        bool opened = false;  // begun by an open; otherwise it goes on from the last piece taken
        std::vector<std::uint8_t> bytes;
    };
    struct read_tap {
        std::vector<tap_piece> pieces;
        std::size_t destroyed = 0;  // bytes read by the system whose result was failed
    };
    void tap_reads(bool on);
    // What was tapped since the last take.
    read_tap take_tap();
    std::size_t tapped_bytes() const;

    struct state;  // the layer's calls share it

private:
    state* state_;
};
