#include "serial/port.h"

#include "serial/threads.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

constexpr wchar_t device_prefix[] = L"\\\\.\\";
constexpr size_t device_prefix_length = sizeof device_prefix / sizeof device_prefix[0] - 1;
constexpr size_t max_device_path = CSerial::MaxDevicePath;
// A scan's probes, the recovery's and a few more at once.
constexpr size_t max_probes_at_once = 80;

bool is_bare_name(const wchar_t* name) {
    return name[0] != L'\0' && std::wcspbrk(name, L"\\/:") == nullptr;
}

// A name that opens a file or some other device is refused, so that nothing meant for the receiver
// lands anywhere else. Wine opens a COM name mapped to a missing path too; GetCommState fails there.
bool is_serial_device(HANDLE port) {
    if (g_win32.GetFileType(port) != FILE_TYPE_CHAR) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return g_win32.GetCommState(port, &dcb) != FALSE;
}

// The port name that GetDefaultCommConfigW knows: "COM7" for "\\.\COM7" (Wine fails the call for the
// prefixed form with ERROR_BADKEY), nothing for a path.
const wchar_t* config_name(const wchar_t* device) {
    if (std::wcsncmp(device, device_prefix, device_prefix_length) == 0) device += device_prefix_length;
    return is_bare_name(device) ? device : nullptr;
}

void apply_default_config(HANDLE port, const wchar_t* device) {
    const wchar_t* name = config_name(device);
    if (!name) return;
    // Room for provider-specific data after the COMMCONFIG; a provider that wants more fails, and
    // that failure is ignored like any other here.
    union {
        COMMCONFIG config;
        unsigned char bytes[sizeof(COMMCONFIG) + 512];
    } storage{};
    DWORD size = sizeof storage;
    storage.config.dwSize = sizeof storage.config;
    if (g_win32.GetDefaultCommConfigW(name, &storage.config, &size)) g_win32.SetCommConfig(port, &storage.config, size);
}

// Windows ends every pending read with ERROR_OPERATION_ABORTED at the first line error while
// fAbortOnError is set, until ClearCommError is called; a driver, the port's default configuration
// or a previous program may have left it set. The listener then reads on, but it is never wanted.
void clear_abort_on_error(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (g_win32.GetCommState(port, &dcb) && dcb.fAbortOnError) {
        dcb.fAbortOnError = FALSE;
        g_win32.SetCommState(port, &dcb);
    }
}

// The devices that CheckPort holds open right now, in this process. Windows opens a COM port for one
// handle at a time: a probe of the page's (a Bluetooth port's can take seconds) must not make the
// component's own open of that port fail, so an open, or another probe, waits for it within a bound.
class probed_devices {
public:
    static constexpr size_t Slots = max_probes_at_once;

    // Waits while a probe holds the device, up to bound_ms.
    void wait_until_free(const wchar_t* path, DWORD bound_ms) {
        kavu_serial::exclusive guard(lock_);
        wait_locked(path, bound_ms);
    }
    // Waits as wait_until_free does, then marks the device as held; Slots when there was no room (the
    // probe then goes on unmarked).
    size_t hold(const wchar_t* path, DWORD bound_ms) {
        kavu_serial::exclusive guard(lock_);
        wait_locked(path, bound_ms);
        for (size_t i = 0; i < Slots; ++i) {
            if (paths_[i][0] == L'\0') {
                std::wcscpy(paths_[i], path);
                return i;
            }
        }
        return Slots;
    }
    void release(size_t slot) {
        if (slot >= Slots) return;
        {
            kavu_serial::exclusive guard(lock_);
            paths_[slot][0] = L'\0';
        }
        WakeAllConditionVariable(&freed_);
    }

private:
    void wait_locked(const wchar_t* path, DWORD bound_ms) {
        const DWORD start = GetTickCount();
        while (find(path) != Slots) {
            const DWORD spent = GetTickCount() - start;
            if (spent >= bound_ms) return;
            SleepConditionVariableSRW(&freed_, &lock_, bound_ms - spent, 0);
        }
    }
    // Device names are not case-sensitive: "\\.\com3" is COM3.
    size_t find(const wchar_t* path) const {
        for (size_t i = 0; i < Slots; ++i)
            if (paths_[i][0] != L'\0' && _wcsicmp(paths_[i], path) == 0) return i;
        return Slots;
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE freed_ = CONDITION_VARIABLE_INIT;
    wchar_t paths_[Slots][max_device_path] = {};
};

probed_devices g_probed;

// A probe's mark on its device, given up after the probe's handle is closed.
class probe_mark {
public:
    explicit probe_mark(const wchar_t* path) : slot_(g_probed.hold(path, CSerial::ProbeWaitBoundMs)) {}
    ~probe_mark() { g_probed.release(slot_); }
    probe_mark(const probe_mark&) = delete;
    probe_mark& operator=(const probe_mark&) = delete;

private:
    size_t slot_;
};

// One transfer of the owner's: its OVERLAPPED, its event and a copy of the bytes, together on the
// heap, so that a transfer whose cancel the driver ignores can be left to the driver whole: the driver
// may still write into all three, so none of them is ever freed or closed then.
struct transfer_state {
    OVERLAPPED io{};
    CSerial::Handle event;
    std::unique_ptr<BYTE[]> bytes;
};

}  // namespace

CSerial::~CSerial() { CSerial::Close(); }

bool CSerial::DevicePath(const wchar_t* name, wchar_t* out, size_t out_chars) {
    if (!out || out_chars == 0) return false;
    out[0] = L'\0';
    if (!name) name = L"";
    const bool bare = is_bare_name(name);
    const size_t length = (bare ? device_prefix_length : 0) + std::wcslen(name);
    if (length >= out_chars) return false;
    if (bare) std::wcscpy(out, device_prefix);
    std::wcscpy(out + (bare ? device_prefix_length : 0), name);
    return true;
}

CSerial::EPort CSerial::CheckPort(const wchar_t* device) {
    wchar_t path[max_device_path];
    if (!DevicePath(device, path, max_device_path)) return EPortUnknownError;
    const probe_mark mark(path);  // declared first: given up after the handle is closed
    Handle port(g_win32.CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!port) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND: return EPortNotAvailable;
        case ERROR_ACCESS_DENIED: return EPortInUse;
        default: return EPortUnknownError;
        }
    }
    return is_serial_device(port.get()) ? EPortAvailable : EPortUnknownError;
}

LONG CSerial::Open(const wchar_t* device, DWORD in_queue, DWORD out_queue) {
    if (port_) return ERROR_ALREADY_INITIALIZED;
    wchar_t path[max_device_path];
    if (!DevicePath(device, path, max_device_path)) return ERROR_FILENAME_EXCED_RANGE;

    g_probed.wait_until_free(path, ProbeWaitBoundMs);
    Handle port(g_win32.CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    if (!port) return static_cast<LONG>(GetLastError());
    if (!is_serial_device(port.get())) return ERROR_NOT_SUPPORTED;

    if ((in_queue != 0 || out_queue != 0) && !g_win32.SetupComm(port.get(), in_queue, out_queue))
        return static_cast<LONG>(GetLastError());

    // A read waits for its first byte without end, then ends once the bytes asked for are there or
    // the line has been quiet for ArrivalGapMs: Windows and Wine agree on that (Wine has no "one
    // byte is enough" read). Asked for no more than are queued, it ends at once.
    COMMTIMEOUTS timeouts{};
    if (!g_win32.GetCommTimeouts(port.get(), &timeouts)) return static_cast<LONG>(GetLastError());
    timeouts.ReadIntervalTimeout = ArrivalGapMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!g_win32.SetCommTimeouts(port.get(), &timeouts)) return static_cast<LONG>(GetLastError());

    apply_default_config(port.get(), path);
    clear_abort_on_error(port.get());
    port_ = std::move(port);
    return 0;
}

LONG CSerial::Setup(long baud_rate, long data_bits, long parity, long stop_bits) {
    if (!port_) return ERROR_INVALID_HANDLE;
    // A value its field cannot hold would be cut to another one; the driver judges the rest.
    auto fits_byte = [](long value) { return value >= 0 && value <= 255; };
    if (baud_rate <= 0 || !fits_byte(data_bits) || !fits_byte(parity) || !fits_byte(stop_bits))
        return ERROR_INVALID_PARAMETER;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!g_win32.GetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = static_cast<BYTE>(data_bits);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stop_bits);
    dcb.fParity = parity != NOPARITY;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!g_win32.SetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    return 0;
}

LONG CSerial::SetupHandshaking(int handshake) {
    if (!port_) return ERROR_INVALID_HANDLE;
    if (handshake != EHandshakeOff && handshake != EHandshakeHardware && handshake != EHandshakeSoftware)
        return E_INVALIDARG;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!g_win32.GetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    const bool hardware = handshake == EHandshakeHardware;
    const bool software = handshake == EHandshakeSoftware;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = hardware;
    dcb.fDtrControl = hardware ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    dcb.fAbortOnError = FALSE;
    if (!g_win32.SetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    return 0;
}

bool CSerial::QueuedBytes(DWORD* queued, DWORD* errors) {
    COMSTAT status{};
    DWORD line_errors = 0;
    if (!g_win32.ClearCommError(port_.get(), &line_errors, &status)) return false;
    *queued = status.cbInQue;
    if (errors) *errors = line_errors;
    return true;
}

LONG CSerial::Write(const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped, DWORD timeout_ms) {
    DWORD ignored = 0;
    if (!written) written = &ignored;
    *written = 0;
    if (overlapped) return ERROR_NOT_SUPPORTED;
    if (!port_) return ERROR_INVALID_HANDLE;
    if (length == 0) return 0;
    return Transfer(true, const_cast<void*>(data), length, written, timeout_ms);
}

LONG CSerial::Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped, DWORD timeout_ms) {
    DWORD ignored = 0;
    if (!read) read = &ignored;
    *read = 0;
    if (overlapped) return ERROR_NOT_SUPPORTED;
    if (!port_) return ERROR_INVALID_HANDLE;
    DWORD queued = 0;
    if (!QueuedBytes(&queued, nullptr)) return static_cast<LONG>(GetLastError());
    const DWORD wanted = length < queued ? length : queued;
    if (wanted == 0) return 0;
    return Transfer(false, data, wanted, read, timeout_ms);
}

LONG CSerial::Transfer(bool write, void* data, DWORD length, DWORD* count, DWORD timeout_ms) {
    std::unique_ptr<transfer_state> transfer(new (std::nothrow) transfer_state);
    if (!transfer) return ERROR_NOT_ENOUGH_MEMORY;
    transfer->bytes.reset(new (std::nothrow) BYTE[length]);
    transfer->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!transfer->bytes) return ERROR_NOT_ENOUGH_MEMORY;
    if (!transfer->event) return static_cast<LONG>(GetLastError());
    transfer->io.hEvent = transfer->event.get();
    if (write) std::memcpy(transfer->bytes.get(), data, length);

    const HANDLE port = port_.get();
    const BOOL started = write ? g_win32.WriteFile(port, transfer->bytes.get(), length, nullptr, &transfer->io)
                               : g_win32.ReadFile(port, transfer->bytes.get(), length, nullptr, &transfer->io);
    if (!started && GetLastError() != ERROR_IO_PENDING) return static_cast<LONG>(GetLastError());
    bool timed_out = false;
    if (!started && WaitForSingleObject(transfer->event.get(), timeout_ms) == WAIT_TIMEOUT) {
        g_win32.CancelIoEx(port, &transfer->io);
        timed_out = true;
        if (WaitForSingleObject(transfer->event.get(), CancelBoundMs) == WAIT_TIMEOUT) {
            // The driver ignores the cancel: the transfer stays its own.
            transfer.release();
            return ERROR_TIMEOUT;
        }
    }
    DWORD done = 0;
    const BOOL finished = g_win32.GetOverlappedResult(port, &transfer->io, &done, FALSE);
    const LONG error = finished ? 0 : static_cast<LONG>(GetLastError());
    if (!write && done != 0) std::memcpy(data, transfer->bytes.get(), done);
    *count = done;
    if (timed_out && done < length) return ERROR_TIMEOUT;
    return error;
}

LONG CSerial::Close() {
    port_.reset();
    return 0;
}

