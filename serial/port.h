// The port: probe, open, line and flow-control setup, write, read, close, over the Win32
// communications functions. Every operation but the probe returns a Win32 error code: 0 for success,
// ERROR_INVALID_HANDLE when no port is open. Nothing here knows about the receiver or the player, and
// nothing throws.
#pragma once
#include "serial/win32_calls.h"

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
            if (h_) g_win32.CloseHandle(h_);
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
    // at once. Another probe of this process's of the same device is waited for first, up to
    // ProbeWaitBoundMs, as Windows opens a port for one handle at a time. A name that opens but is
    // not a serial device (a file, a COM name mapped to a missing path) gives EPortUnknownError. May block as long as the device takes to open.
    static EPort CheckPort(const wchar_t* device);

    // The path that opens a port name: a bare name (no backslash, slash or colon: "COM10", "CNCA0")
    // is a name in the device namespace and gets the "\\.\" prefix, so it never opens a file of that
    // name in the current directory; any other name (already prefixed, or a path) stays as it is.
    // Writes the terminated path to out; false when it does not fit (out then holds "").
    static bool DevicePath(const wchar_t* name, wchar_t* out, size_t out_chars);

    // Opens the port (through DevicePath) for overlapped reading and writing, without sharing; a
    // probe of this process's (CheckPort) that holds the device is waited for first, up to
    // ProbeWaitBoundMs, so that the component's own probes never make its open fail. Only a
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
    // applied, failures ignored, and fAbortOnError is cleared (as Setup and SetupHandshaking do too).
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
    // How long an open or a probe waits for a probe of the same device (a slow Bluetooth port's).
    static constexpr DWORD ProbeWaitBoundMs = 3000;

protected:
    // Reads the waiting byte count and takes the line errors (CE_*).
    bool QueuedBytes(DWORD* queued, DWORD* errors);
    // Gives up the open port's handle without closing it: the port counts as closed from then on.
    HANDLE DetachHandle() { return port_.release(); }

private:
    LONG Transfer(bool write, void* data, DWORD length, DWORD* count, DWORD timeout_ms);

    Handle port_;
};
