#include "serial/serial.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

constexpr wchar_t device_prefix[] = L"\\\\.\\";
constexpr size_t device_prefix_length = sizeof device_prefix / sizeof device_prefix[0] - 1;
// Longest device path accepted, terminator included.
constexpr size_t max_device_path = 512;
// How long the listener waits for the reader, while bytes stay queued, before it looks for new
// arrivals again. Wine's WaitCommEvent returns at once while bytes are queued, so the listener does not
// wait for events then; this bounds how late a new arrival is noticed when nobody reads.
constexpr DWORD reader_wait_ms = 50;
// How long the stopping listener gives the re-applied event mask to end its wait before it also
// cancels the wait.
constexpr DWORD stop_grace_ms = 1000;

bool is_bare_name(const wchar_t* name) {
    return name[0] != L'\0' && std::wcspbrk(name, L"\\/:") == nullptr;
}

// A name that opens a file or some other device is refused, so that nothing meant for the receiver
// lands anywhere else. Wine opens a COM name mapped to a missing path too; GetCommState fails there.
bool is_serial_device(HANDLE port) {
    if (GetFileType(port) != FILE_TYPE_CHAR) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(port, &dcb) != FALSE;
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
    if (GetDefaultCommConfigW(name, &storage.config, &size)) SetCommConfig(port, &storage.config, size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CSerial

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
    Handle port(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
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

    Handle port(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    if (!port) return static_cast<LONG>(GetLastError());
    if (!is_serial_device(port.get())) return ERROR_NOT_SUPPORTED;

    if ((in_queue != 0 || out_queue != 0) && !SetupComm(port.get(), in_queue, out_queue))
        return static_cast<LONG>(GetLastError());

    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port.get(), &timeouts)) return static_cast<LONG>(GetLastError());
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(port.get(), &timeouts)) return static_cast<LONG>(GetLastError());

    Handle io_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!io_event) return static_cast<LONG>(GetLastError());

    apply_default_config(port.get(), path);

    bytes_taken_ = 0;
    pending_errors_ = 0;
    DropBuffered();
    io_event_ = std::move(io_event);
    port_ = std::move(port);
    return 0;
}

LONG CSerial::Setup(DWORD baud_rate, BYTE data_bits, BYTE parity, BYTE stop_bits) {
    if (!port_) return ERROR_INVALID_HANDLE;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    dcb.BaudRate = baud_rate;
    dcb.ByteSize = data_bits;
    dcb.Parity = parity;
    dcb.StopBits = stop_bits;
    dcb.fParity = parity != NOPARITY;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    return 0;
}

LONG CSerial::SetupHandshaking(int handshake) {
    if (!port_) return ERROR_INVALID_HANDLE;
    if (handshake != EHandshakeOff && handshake != EHandshakeHardware && handshake != EHandshakeSoftware)
        return E_INVALIDARG;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    const bool hardware = handshake == EHandshakeHardware;
    const bool software = handshake == EHandshakeSoftware;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = hardware;
    dcb.fDtrControl = hardware ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    if (!SetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    return 0;
}

bool CSerial::QueuedBytes(DWORD* queued, DWORD* errors) {
    COMSTAT status{};
    DWORD line_errors = 0;
    if (!ClearCommError(port_.get(), &line_errors, &status)) return false;
    *queued = status.cbInQue;
    if (errors) *errors = line_errors;
    return true;
}

LONG CSerial::Write(const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped, DWORD timeout_ms) {
    DWORD ignored = 0;
    if (!written) written = &ignored;
    *written = 0;
    if (!port_) return ERROR_INVALID_HANDLE;
    if (length == 0) return 0;
    return Transfer(true, const_cast<void*>(data), length, written, overlapped, timeout_ms);
}

DWORD CSerial::TakeBuffered(BYTE* out, DWORD length) {
    const DWORD count = std::min(length, input_end_ - input_next_);
    if (count != 0) std::memcpy(out, input_ + input_next_, count);
    input_next_ += count;
    if (input_next_ == input_end_) DropBuffered();
    return count;
}

LONG CSerial::Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped, DWORD timeout_ms) {
    DWORD ignored = 0;
    if (!read) read = &ignored;
    *read = 0;
    if (!port_) return ERROR_INVALID_HANDLE;
    BYTE* out = static_cast<BYTE*>(data);
    DWORD served = TakeBuffered(out, length);
    *read = served;
    if (served == length) return 0;

    // The buffer is empty. Ask for the bytes that are there, never more. On Windows the read
    // time-outs alone make an empty read return at once; Wine's ReadFile with the same time-outs
    // never returns while nothing arrives, so an empty queue is answered here without reading.
    DWORD queued = 0, errors = 0;
    if (!QueuedBytes(&queued, &errors)) return static_cast<LONG>(GetLastError());
    if (errors) pending_errors_ |= errors;
    const DWORD wanted = std::min(length - served, queued);
    if (wanted == 0) return 0;

    const bool direct = wanted >= InputBufferSize;
    BYTE* const into = direct ? out + served : input_;
    DWORD taken = 0;
    const LONG result = Transfer(false, into, direct ? wanted : std::min(queued, InputBufferSize), &taken,
                                 overlapped, timeout_ms);
    if (taken != 0) {
        bytes_taken_ += taken;
        OnBytesTaken();
    }
    if (direct) {
        *read = served + taken;
    } else {
        input_end_ = taken;
        *read = served + TakeBuffered(out + served, length - served);
    }
    return result;
}

LONG CSerial::Transfer(bool write, void* data, DWORD length, DWORD* count, OVERLAPPED* overlapped,
                       DWORD timeout_ms) {
    OVERLAPPED own{};
    OVERLAPPED* io = overlapped ? overlapped : &own;
    const bool borrowed_event = io->hEvent == nullptr;
    if (borrowed_event) io->hEvent = io_event_.get();
    ResetEvent(io->hEvent);

    const HANDLE port = port_.get();
    const BOOL started = write ? WriteFile(port, data, length, nullptr, io) : ReadFile(port, data, length, nullptr, io);
    LONG result = 0;
    bool timed_out = false;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        result = static_cast<LONG>(GetLastError());
    } else {
        if (!started && WaitForSingleObject(io->hEvent, timeout_ms) == WAIT_TIMEOUT) {
            CancelIoEx(port, io);
            timed_out = true;
        }
        // Waits for the end of the transfer, which after a cancel comes at once.
        DWORD done = 0;
        const BOOL finished = GetOverlappedResult(port, io, &done, TRUE);
        *count = done;
        if (timed_out && done < length) {
            result = ERROR_TIMEOUT;
        } else if (!finished) {
            result = static_cast<LONG>(GetLastError());
        }
    }
    if (borrowed_event) io->hEvent = nullptr;
    return result;
}

LONG CSerial::Close() {
    port_.reset();
    io_event_.reset();
    DropBuffered();
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// CSerialEx

CSerialEx::~CSerialEx() { CSerialEx::Close(); }

LONG CSerialEx::Open(const wchar_t* device, DWORD in_queue, DWORD out_queue) {
    if (IsOpen()) return ERROR_ALREADY_INITIALIZED;
    LONG result = CSerial::Open(device, in_queue, out_queue);
    if (result != 0) return result;
    if (!SetCommMask(GetCommHandle(), EventMask)) {
        result = static_cast<LONG>(GetLastError());
        CSerial::Close();
        return result;
    }
    stop_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    wait_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    reader_progress_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!stop_event_ || !wait_event_ || !reader_progress_) {
        // A later CreateEventW that succeeded may have cleared the error: never report success.
        result = GetLastError() != 0 ? static_cast<LONG>(GetLastError()) : ERROR_NOT_ENOUGH_MEMORY;
        ReleaseListenerEvents();
        CSerial::Close();
        return result;
    }
    stopping_ = false;
    reader_awaited_ = false;
    try {
        listener_ = std::thread(&CSerialEx::Listen, this);
    } catch (...) {  // no thread (std::system_error) or no memory for it
        ReleaseListenerEvents();
        CSerial::Close();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

LONG CSerialEx::Close() {
    if (listener_.joinable()) {
        if (OnListenerThread()) return ERROR_BUSY;
        stopping_ = true;
        SetEvent(stop_event_.get());
        listener_.join();
    }
    ReleaseListenerEvents();
    return CSerial::Close();
}

void CSerialEx::ReleaseListenerEvents() {
    stop_event_.reset();
    wait_event_.reset();
    reader_progress_.reset();
}

// Waits for the next event set. False with *error when the wait failed; a wait that the stop ended
// also comes back false, and the caller looks at stopping_.
bool CSerialEx::WaitForEvent(OVERLAPPED* wait, DWORD* events, DWORD* error) {
    const HANDLE port = GetCommHandle();
    *events = 0;
    ResetEvent(wait->hEvent);
    if (WaitCommEvent(port, events, wait)) return true;
    *error = GetLastError();
    if (*error != ERROR_IO_PENDING) return false;

    HANDLE signals[2] = {wait->hEvent, stop_event_.get()};
    if (WaitForMultipleObjects(2, signals, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // Closing. Re-applying the event mask ends the pending wait, on Windows with an empty event
        // set and on Wine with ERROR_OPERATION_ABORTED; CancelIoEx does not end it on Wine. The
        // cancel below is only a fallback for a driver that ignores the mask (on Wine it does not
        // end the wait either).
        SetCommMask(port, EventMask);
        if (WaitForSingleObject(wait->hEvent, stop_grace_ms) == WAIT_TIMEOUT) CancelIo(port);
    }
    DWORD unused = 0;
    if (GetOverlappedResult(port, wait, &unused, TRUE)) return true;
    *error = GetLastError();
    return false;
}

void CSerialEx::Listen() {
    OVERLAPPED wait{};
    wait.hEvent = wait_event_.get();
    // Arrival total (bytes read plus bytes queued) when byte arrival was last reported.
    DWORD reported = 0;

    while (!stopping_) {
        DWORD events = 0, error = 0;
        const bool waited = WaitForEvent(&wait, &events, &error);
        if (stopping_) break;
        // Taken before the queue is asked: a read in between then makes the total come out low (one
        // extra notification later), never high (a missed one). Bytes the reader has in its buffer
        // count as taken, so they are neither reported again nor hide a later arrival.
        const DWORD taken_before = bytes_taken_;
        DWORD queued = 0, errors = 0;
        if (!waited || !QueuedBytes(&queued, &errors)) {
            // Not closing, so the device went away (unplugged, hung up): nothing more will come.
            OnPortLost(waited ? GetLastError() : error);
            break;
        }
        events &= EventMask;

        // Wine's WaitCommEvent(EV_RXCHAR) returns at once for as long as bytes are queued, Windows'
        // only for new ones. Reporting byte arrival only when the total grew makes both behave the
        // same: one notification per arrival, none while the receiver window has not read yet.
        if (events & EV_RXCHAR) {
            const DWORD total = taken_before + queued;
            if (static_cast<LONG>(total - reported) > 0) {
                reported = total;
            } else {
                events &= ~static_cast<DWORD>(EV_RXCHAR);
            }
        }
        if (events != 0) {
            OnEvent(events, errors | pending_errors_.exchange(0));
        } else if (queued != 0) {
            // Nothing new but bytes waiting: on Wine the next wait would return at once again.
            WaitForReader(taken_before);
        }
    }
}

// Sleeps until the reader takes bytes from the queue (then the next wait can block again), the stop,
// or reader_wait_ms. The flag is raised before bytes_taken_ is looked at, and Read raises
// bytes_taken_ before it looks at the flag: either the listener sees the progress and does not
// sleep, or the reader sees the flag and wakes it.
void CSerialEx::WaitForReader(DWORD taken_before) {
    reader_awaited_ = true;
    if (bytes_taken_ == taken_before) {
        HANDLE signals[2] = {reader_progress_.get(), stop_event_.get()};
        WaitForMultipleObjects(2, signals, FALSE, reader_wait_ms);
    }
    reader_awaited_ = false;
}

void CSerialEx::OnBytesTaken() {
    // A signal left over from a wait that ended otherwise costs the next wait one early return.
    if (reader_awaited_.exchange(false)) SetEvent(reader_progress_.get());
}

// ---------------------------------------------------------------------------------------------------
// CSerialWnd

CSerialWnd::~CSerialWnd() { CSerialWnd::Close(); }

LONG CSerialWnd::Open(const wchar_t* device, HWND window, UINT message, LPARAM lparam, DWORD in_queue,
                      DWORD out_queue) {
    if (IsOpen()) return ERROR_ALREADY_INITIALIZED;
    {
        std::lock_guard<std::mutex> lock(target_lock_);
        window_ = window;
        message_ = message;
        lparam_ = lparam;
        lost_posted_ = false;
    }
    const LONG result = CSerialEx::Open(device, in_queue, out_queue);
    if (result != 0) Detach();
    return result;
}

LONG CSerialWnd::Close() {
    if (OnListenerThread()) return ERROR_BUSY;
    Detach();
    return CSerialEx::Close();
}

void CSerialWnd::Detach() {
    std::lock_guard<std::mutex> lock(target_lock_);
    window_ = nullptr;
    message_ = 0;
}

void CSerialWnd::SetPortLostMessage(UINT message) {
    std::lock_guard<std::mutex> lock(target_lock_);
    lost_message_ = message;
}

void CSerialWnd::OnEvent(DWORD events, DWORD errors) {
    std::lock_guard<std::mutex> lock(target_lock_);
    if (window_) PostMessageW(window_, message_, MAKEWPARAM(events, errors), lparam_);
}

// Under the lock Close detaches with, so a closed (or closing) port posts nothing; the listener ends
// after a loss, and the flag keeps it to one message per open even so.
void CSerialWnd::OnPortLost(DWORD error) {
    std::lock_guard<std::mutex> lock(target_lock_);
    if (!window_ || lost_message_ == 0 || lost_posted_) return;
    lost_posted_ = true;
    PostMessageW(window_, lost_message_, static_cast<WPARAM>(error), lparam_);
}
