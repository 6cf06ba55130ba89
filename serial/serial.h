// Serial port services over the Win32 communications functions.
//
//   CSerial     the port: probe, open, line and flow-control setup, write, read, close.
//   CSerialEx   adds a listener thread that waits for port events while the port is open.
//   CSerialWnd  the listener posts one window message per event set.
//
// Every operation but the probe returns a Win32 error code: 0 for success, ERROR_INVALID_HANDLE when
// no port is open. Nothing here knows about the receiver or the player, and nothing throws.
//
// Threads: one thread owns a port object (the component's main thread) and is the only one that
// calls Open, Setup, SetupHandshaking, Write, Read, Close, SetPortLostMessage, GetCommHandle and
// IsOpen, never two at once. The listener thread only waits for events, asks for the queue count
// and calls OnEvent/OnPortLost. CheckPort and DevicePath may be called from any thread.
//
// The same code runs on Windows and under Wine, whose serial functions differ in a few places; each
// difference is handled in serial.cpp where it matters (the read, the listener's loop, the stop).
#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

class CSerial {
public:
    enum EPort {
        EPortAvailable = 0,     // opened for reading and writing as a serial device, and closed again
        EPortNotAvailable = 1,  // ERROR_FILE_NOT_FOUND
        EPortInUse = 2,         // ERROR_ACCESS_DENIED
        EPortUnknownError = -1, // any other failure, or the name opens something that is not a serial device
    };

    // Flow-control codes of SetupHandshaking.
    enum EHandshake { EHandshakeOff = 0, EHandshakeHardware = 1, EHandshakeSoftware = 2 };

    // The events the listener waits for.
    static constexpr DWORD EventMask = EV_RXCHAR | EV_BREAK | EV_ERR;

    // Owns one Win32 handle (null and INVALID_HANDLE_VALUE are "none") and closes it.
    class Handle {
    public:
        Handle() = default;
        explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        Handle(Handle&& other) noexcept : h_(other.release()) {}
        Handle& operator=(Handle&& other) noexcept {
            if (this != &other) reset(other.release());
            return *this;
        }
        ~Handle() { reset(); }
        HANDLE get() const { return h_; }
        HANDLE release() {
            HANDLE h = h_;
            h_ = nullptr;
            return h;
        }
        void reset(HANDLE h = nullptr) {
            if (h_) CloseHandle(h_);
            h_ = h;
        }
        explicit operator bool() const { return h_ != nullptr; }

    private:
        HANDLE h_ = nullptr;
    };

    CSerial() = default;
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;
    virtual ~CSerial();

    // Opens the device (through DevicePath) exclusively for reading and writing and closes it again
    // at once. A name that opens but is not a serial device (a file, a COM name mapped to a missing
    // path) gives EPortUnknownError.
    static EPort CheckPort(const wchar_t* device);

    // The path that opens a port name: a bare name (no backslash, slash or colon: "COM10", "CNCA0")
    // is a name in the device namespace and gets the "\\.\" prefix, so it never opens a file of that
    // name in the current directory; any other name (already prefixed, or a path) stays as it is.
    // Writes the terminated path to out; false when it does not fit (out then holds "").
    static bool DevicePath(const wchar_t* name, wchar_t* out, size_t out_chars);

    // Opens the port (through DevicePath) for overlapped reading and writing, without sharing. Only a
    // serial device is accepted: when the name opens anything else (GetFileType is not
    // FILE_TYPE_CHAR, or GetCommState fails) the handle is closed again at once and the result is
    // ERROR_NOT_SUPPORTED, so nothing is ever written anywhere but to a serial line. Other failures
    // give the system's error (ERROR_FILE_NOT_FOUND for a missing port, ERROR_ACCESS_DENIED for one
    // in use, ERROR_FILENAME_EXCED_RANGE for an over-long name); ERROR_ALREADY_INITIALIZED when this
    // object has a port open already, which stays as it was.
    // SetupComm is called only when a queue size is not 0. The read time-outs are set so that a read
    // returns at once (ReadIntervalTimeout MAXDWORD, both totals 0); the write time-outs stay the
    // driver's. Then the system's default configuration of the port is applied, failures ignored.
    virtual LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0);

    // Baud rate, data bits, parity code (0 none, 1 odd, 2 even, 3 mark, 4 space) and stop-bits code
    // (0 one, 1 one and a half, 2 two); parity checking on when parity is not 0. Turns DTR and RTS
    // control off. A value the driver refuses gives its error, and the line keeps its setting.
    LONG Setup(DWORD baud_rate, BYTE data_bits, BYTE parity, BYTE stop_bits);
    // One of EHandshake; E_INVALIDARG for any other code, leaving the port unchanged.
    LONG SetupHandshaking(int handshake);

    // Both set *count to 0 first and wait for completion. A read returns at once with the bytes
    // already received (at most length), 0 when none. Reads go through a small input buffer: when it
    // is empty, one ReadFile takes up to InputBufferSize of the waiting bytes and later reads are
    // served from it, so reading one byte per call costs no system call for most bytes; a read that
    // wants InputBufferSize bytes or more goes to the caller's buffer directly. timeout_ms bounds
    // the wait (INFINITE for none): when it runs out the transfer is cancelled, *count tells what got
    // through and the result is ERROR_TIMEOUT. With overlapped, that structure (its hEvent a
    // manual-reset event, or null) is used for the transfer; the call still waits for completion.
    LONG Write(const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped = nullptr,
               DWORD timeout_ms = INFINITE);
    LONG Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped = nullptr,
              DWORD timeout_ms = INFINITE);

    // The open port's handle, null while closed.
    HANDLE GetCommHandle() const { return port_.get(); }
    bool IsOpen() const { return static_cast<bool>(port_); }

    // Closes the port and drops what the input buffer still holds. Does nothing when no port is open.
    virtual LONG Close();

    static constexpr DWORD InputBufferSize = 256;

protected:
    // Reads the waiting byte count (and clears the line errors, which are kept for the listener).
    bool QueuedBytes(DWORD* queued, DWORD* errors);
    LONG Transfer(bool write, void* data, DWORD length, DWORD* count, OVERLAPPED* overlapped, DWORD timeout_ms);
    // Called by Read, on the owning thread, after it took bytes out of the driver's input queue.
    virtual void OnBytesTaken() {}

    // Bytes taken out of the driver's input queue since the open, those still in the input buffer
    // included. With the queue count it makes the arrival total, which lets the listener tell new
    // arrivals from bytes waiting to be read. Raised only after the ReadFile has finished, so a
    // listener that reads it before the queue count can see the total too low, never too high.
    // Wraps; only differences count.
    std::atomic<DWORD> bytes_taken_{0};
    // Line errors that Read's ClearCommError took, handed on with the listener's next event.
    std::atomic<DWORD> pending_errors_{0};
    Handle port_;

private:
    DWORD TakeBuffered(BYTE* out, DWORD length);
    void DropBuffered() { input_next_ = input_end_ = 0; }

    // The event of the owner's transfers that come without one of their own, one per open: creating
    // one per transfer costs more than a short read.
    Handle io_event_;
    // Taken from the driver, not yet handed out: input_[input_next_, input_end_).
    BYTE input_[InputBufferSize];
    DWORD input_next_ = 0;
    DWORD input_end_ = 0;
};

class CSerialEx : public CSerial {
public:
    CSerialEx() = default;
    ~CSerialEx() override;

    // Opens as CSerial does, sets the event mask EventMask and starts the listener thread.
    LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0) override;
    // Stops the listener, waiting for it without a time-out, then closes the port. Must not be called
    // from the listener itself (OnEvent, OnPortLost): that gives ERROR_BUSY and changes nothing.
    LONG Close() override;

protected:
    bool OnListenerThread() const { return listener_.get_id() == std::this_thread::get_id(); }

    // Both run on the listener thread and must not block or call Close. A class that overrides them
    // closes the port in its own destructor, so the listener has ended before the object goes.
    // A non-empty event set within EventMask, with the line errors that came with it (CE_*).
    virtual void OnEvent(DWORD events, DWORD errors) = 0;
    // The wait or the queue query failed while the port was not being closed: the device went away.
    // The listener ends right after; the port stays open (with a dead handle) until Close.
    virtual void OnPortLost(DWORD /*error*/) {}

    void OnBytesTaken() override;

private:
    void Listen();
    bool WaitForEvent(OVERLAPPED* wait, DWORD* events, DWORD* error);
    void WaitForReader(DWORD taken_before);
    void ReleaseListenerEvents();

    std::thread listener_;
    Handle stop_event_;
    Handle wait_event_;  // of the listener's WaitCommEvent
    std::atomic<bool> stopping_{false};
    // While bytes wait unread the listener sleeps until the reader takes some (or a bound passes):
    // it sets reader_awaited_, and Read's OnBytesTaken signals reader_progress_ only then, so reads
    // that nobody waits for cost no system call.
    Handle reader_progress_;
    std::atomic<bool> reader_awaited_{false};
};

class CSerialWnd : public CSerialEx {
public:
    CSerialWnd() = default;
    ~CSerialWnd() override;

    // Opens the port and makes the listener post message to window for every event set:
    // PostMessageW(window, message, MAKEWPARAM(events, errors), lparam).
    LONG Open(const wchar_t* device, HWND window, UINT message, LPARAM lparam = 0, DWORD in_queue = 0,
              DWORD out_queue = 0);
    // Detaches the window first, so nothing more is posted to it, then closes as CSerialEx does.
    LONG Close() override;

    // When the device goes away while open (unplugged, hung up; never for a Close), the listener posts
    // PostMessageW(window, message, error, lparam) once per open, error being the failed call's
    // Win32 error. 0, the default, posts nothing. Takes effect at once, also for an open port.
    // Nothing is posted once Close has detached the window, but a message posted just before can
    // still wait in the window's queue after Close returns.
    void SetPortLostMessage(UINT message);

protected:
    void OnEvent(DWORD events, DWORD errors) override;
    void OnPortLost(DWORD error) override;

private:
    using CSerialEx::Open;  // a CSerialWnd always opens with its window
    void Detach();

    std::mutex target_lock_;  // the listener posts and Close detaches under it
    HWND window_ = nullptr;
    UINT message_ = 0;
    LPARAM lparam_ = 0;
    UINT lost_message_ = 0;
    bool lost_posted_ = false;  // since the open
};
