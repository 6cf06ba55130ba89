// Serial port services over the Win32 communications functions.
//
//   CSerial     the port: probe, open, line and flow-control setup, write, read, close.
//   CSerialEx   adds a listener thread, the only reader of the open port: it reads what arrives into a
//               bounded buffer, from which Read hands the bytes out, and reports each arrival.
//   CSerialWnd  the listener posts one window message per arrival.
//
// Every operation but the probe returns a Win32 error code: 0 for success, ERROR_INVALID_HANDLE when
// no port is open. Nothing here knows about the receiver or the player, and nothing throws.
//
// Threads: one thread owns a port object (the component's main thread) and is the only one that
// calls Open, Setup, SetupHandshaking, Write, Read, Close, SetPortLostMessage, GetCommHandle and
// IsOpen, never two at once. The listener thread only reads the port, asks for its line errors and
// calls OnEvent/OnPortLost. CheckPort and DevicePath may be called from any thread. A CSerialProbe or
// CSerialScan belongs to one thread too, which makes all its calls.
//
// The library may be unloaded while a port is open (a player that never stops the component): the
// listener (and every probing thread) holds a reference to the module it runs in and leaves with
// FreeLibraryAndExitThread, so its code stays loaded for as long as it runs, and destroying a port
// object never waits for a thread (it happens in the library's detach, under the loader lock). Close
// waits, but only so long.
//
// The same code runs on Windows and under Wine, whose serial functions differ in a few places; each
// difference is handled in serial.cpp where it matters.
#pragma once
#include <windows.h>

#include <cstddef>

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

    // The events that are reported: bytes received, a break, a line error (framing, overrun, parity).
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
    // path) gives EPortUnknownError. May block as long as the device takes to open.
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
    // waits for its first byte without end and then ends when the bytes asked for are there or no
    // further byte has come for ArrivalGapMs (ReadIntervalTimeout ArrivalGapMs, both totals 0); the
    // write time-outs stay the driver's. Then the system's default configuration of the port is
    // applied, failures ignored.
    virtual LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0);

    // Baud rate, data bits, parity code (0 none, 1 odd, 2 even, 3 mark, 4 space) and stop-bits code
    // (0 one, 1 one and a half, 2 two); parity checking on when parity is not 0. Turns DTR and RTS
    // control off. A value the driver refuses gives its error, and the line keeps its setting; so
    // does ERROR_INVALID_PARAMETER for a value that its field of the line state cannot hold at all
    // (a baud rate of 0 or below, a code beyond 255), which is never cut down to a different one.
    LONG Setup(long baud_rate, long data_bits, long parity, long stop_bits);
    // One of EHandshake; E_INVALIDARG for any other code, leaving the port unchanged.
    LONG SetupHandshaking(int handshake);

    // Writes the bytes and waits for the end of the transfer. *written is set to 0 first and then
    // says what got through. timeout_ms bounds the wait (INFINITE for none): when it runs out, the
    // transfer is cancelled and the result is ERROR_TIMEOUT. A driver that ignores the cancel too
    // does not hold the caller either: after CancelBoundMs more the transfer is left to the driver
    // (its buffers with it, never freed) and the result is ERROR_TIMEOUT with *written 0.
    // The overlapped argument must be null: the port keeps its own, because a transfer may have to be
    // left behind like that; ERROR_NOT_SUPPORTED otherwise.
    LONG Write(const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped = nullptr,
               DWORD timeout_ms = INFINITE);
    // Sets *read to 0 first, then returns at once with the bytes already received (at most length),
    // 0 when none. Here the port is read directly; CSerialEx hands out what its listener read.
    virtual LONG Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped = nullptr,
                      DWORD timeout_ms = INFINITE);

    // The open port's handle, null while closed.
    HANDLE GetCommHandle() const { return port_.get(); }
    bool IsOpen() const { return static_cast<bool>(port_); }

    // Closes the port. Does nothing when no port is open.
    virtual LONG Close();

    // Longest device path accepted, terminator included.
    static constexpr size_t MaxDevicePath = 512;
    // How long a quiet line ends a read that has bytes but fewer than it asked for. Longer than the
    // gap between the bytes of one code from a receiver at 9600 baud and up.
    static constexpr DWORD ArrivalGapMs = 2;
    // How long a cancelled transfer may take to end.
    static constexpr DWORD CancelBoundMs = 1000;

protected:
    // Reads the waiting byte count and takes the line errors (CE_*).
    bool QueuedBytes(DWORD* queued, DWORD* errors);
    // Gives up the open port's handle without closing it: the port counts as closed from then on.
    HANDLE DetachHandle() { return port_.release(); }

private:
    LONG Transfer(bool write, void* data, DWORD length, DWORD* count, DWORD timeout_ms);

    Handle port_;
};

class CSerialEx : public CSerial {
public:
    CSerialEx() = default;
    // Stops a listener that still runs without waiting for it; the listener then closes the port.
    ~CSerialEx() override;

    // Opens as CSerial does and starts the listener thread.
    LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0) override;
    // Hands out the bytes the listener has read, in order; at once, 0 when none are waiting. Bytes
    // the listener could not take because the buffer was full wait in the driver until Read makes
    // room. A buffer that stays full for ReaderGraceMs with no Read (a reader that skips arrivals
    // with line errors, on a line that brings nothing else) is taken as unread: until the next Read
    // the listener goes on reading the line, dropping the oldest bytes for the new ones, reporting
    // each arrival and noticing a lost device.
    LONG Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped = nullptr,
              DWORD timeout_ms = INFINITE) override;
    // How many bytes Read would hand out now. Every byte the listener takes later is reported.
    DWORD BytesWaiting() const;
    // Stops the listener and closes the port. The listener ends within about a millisecond; should it
    // not end within CloseBoundMs (a driver that ignores the cancel of its read), the port is closed
    // anyway and the result is ERROR_TIMEOUT: the listener is left to end by itself and calls nothing
    // of this object any more. Must not be called from the listener itself (OnEvent, OnPortLost):
    // that gives ERROR_BUSY and changes nothing.
    LONG Close() override;

    // How many bytes the listener asks for when none are queued, at least 1 and at most BufferSize;
    // 1 until set. With the size of what the device sends at a time (a receiver's code), an arrival
    // completes one read as soon as it is whole; a shorter one is handed on after ArrivalGapMs of
    // quiet. Takes effect from the next read, also for an open port.
    void SetArrivalSize(DWORD bytes);

    // The most bytes the listener holds for Read; one read of the port takes at most this many.
    static constexpr DWORD BufferSize = 4096;
    static constexpr DWORD CloseBoundMs = 2000;
    // How long a full buffer waits for a Read before the line is watched again. Longer than a busy
    // player's main thread ever keeps a reader away from bytes it was told of.
    static constexpr DWORD ReaderGraceMs = 3000;

protected:
    bool OnListenerThread() const;

    // Both run on the listener thread, with the listener's lock held, and must not block or call
    // Close. A class that overrides them closes the port in its own destructor, before it goes.
    // Bytes arrived (EV_RXCHAR, with EV_BREAK or EV_ERR when the line reported them along), and the
    // line errors (CE_*) that came with them. Once per arrival, whether or not earlier bytes are read.
    virtual void OnEvent(DWORD events, DWORD errors) = 0;
    // A read failed while the port was not being closed: the device went away. The listener ends
    // right after; the port stays open (with a dead handle) until Close.
    virtual void OnPortLost(DWORD /*error*/) {}

private:
    struct Listener;
    friend struct Listener;

    Listener* listener_ = nullptr;
    DWORD arrival_size_ = 1;
};

class CSerialWnd : public CSerialEx {
public:
    CSerialWnd() = default;
    ~CSerialWnd() override;

    // Opens the port and makes the listener post message to window for every arrival:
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

    SRWLOCK target_lock_ = SRWLOCK_INIT;  // the listener posts and Close detaches under it
    HWND window_ = nullptr;
    UINT message_ = 0;
    LPARAM lparam_ = 0;
    UINT lost_message_ = 0;
    bool lost_posted_ = false;  // since the open
};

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
