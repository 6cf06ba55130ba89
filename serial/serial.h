// Serial port services over the Win32 communications functions.
//
//   CSerial     the port: probe, open, line and flow-control setup, write, read, close.
//   CSerialEx   adds a listener thread that waits for port events while the port is open.
//   CSerialWnd  the listener posts one window message per event set.
//
// Every operation but the probe returns a Win32 error code: 0 for success, ERROR_INVALID_HANDLE when
// no port is open. Nothing here knows about the receiver or the player.
#pragma once
#include <windows.h>

#include <atomic>
#include <thread>

class CSerial {
public:
    enum EPort {
        EPortAvailable = 0,     // opened for reading and writing, and closed again
        EPortNotAvailable = 1,  // ERROR_FILE_NOT_FOUND
        EPortInUse = 2,         // ERROR_ACCESS_DENIED
        EPortUnknownError = -1,
    };

    // Flow-control codes of SetupHandshaking.
    enum EHandshake { EHandshakeOff = 0, EHandshakeHardware = 1, EHandshakeSoftware = 2 };

    CSerial() = default;
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;
    virtual ~CSerial();

    // Opens the device exclusively for reading and writing and closes it again at once.
    static EPort CheckPort(const wchar_t* device);

    // The device path that opens a port name: a bare name ("COM10", "CNCA0") is a name in the device
    // namespace and gets the "\\.\" prefix; a name that already has a prefix or a path stays as it is.
    // Returns the number of characters written, 0 when out does not have room.
    static size_t DevicePath(const wchar_t* name, wchar_t* out, size_t out_chars);

    // Opens the port. Only a serial device is accepted: any other kind of file is closed again and the
    // open fails, so nothing is ever written anywhere but a serial line. With overlapped, the handle
    // is opened for overlapped I/O. Queue sizes of 0 keep the driver's.
    virtual LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0, bool overlapped = false);

    // Baud rate, data bits, parity code (0 none, 1 odd, 2 even, 3 mark, 4 space) and stop-bits code
    // (0 one, 1 one and a half, 2 two). Turns DTR and RTS control off.
    LONG Setup(DWORD baud_rate, BYTE data_bits, BYTE parity, BYTE stop_bits);
    // One of EHandshake; E_INVALIDARG for any other code, leaving the port unchanged.
    LONG SetupHandshaking(int handshake);

    // Both set *count to 0 first and wait for completion. With the read time-outs that Open sets, a
    // read returns at once with the bytes already received, 0 when none. timeout_ms bounds the wait
    // (INFINITE for none); when it runs out the transfer is cancelled, *count tells what got through
    // and the result is ERROR_TIMEOUT.
    LONG Write(const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped = nullptr,
               DWORD timeout_ms = INFINITE);
    LONG Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped = nullptr,
              DWORD timeout_ms = INFINITE);

    // The open port's handle, null while closed.
    HANDLE GetCommHandle() const { return handle_; }
    bool IsOpen() const { return handle_ != nullptr; }

    // Does nothing when no port is open.
    virtual LONG Close();

protected:
    HANDLE handle_ = nullptr;
    bool overlapped_ = false;
    // Bytes handed out by Read so far; the listener uses it to tell new arrivals from bytes still queued.
    std::atomic<unsigned long long> bytes_read_{0};
};

class CSerialEx : public CSerial {
public:
    CSerialEx() = default;
    ~CSerialEx() override;

    // Opens overlapped, sets the event mask EV_RXCHAR | EV_BREAK | EV_ERR and read time-outs that make
    // a read return at once, and starts the listener thread.
    LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0, bool overlapped = true) override;
    // Stops the listener, waiting for it without a time-out, then closes the port.
    LONG Close() override;

protected:
    // Runs on the listener thread with a non-empty event set and the line errors cleared with it.
    virtual void OnEvent(DWORD events, DWORD errors) = 0;
    // Runs on the listener thread when a wait or read fails while the port is not being closed.
    virtual void OnPortLost(DWORD /*error*/) {}

private:
    void listen();
    void stop_listener();

    std::thread listener_;
    std::atomic<bool> stopping_{false};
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

protected:
    void OnEvent(DWORD events, DWORD errors) override;

private:
    std::atomic<HWND> window_{nullptr};
    std::atomic<UINT> message_{0};
    LPARAM lparam_ = 0;
};
