#include "serial/serial.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

constexpr wchar_t device_prefix[] = L"\\\\.\\";
constexpr size_t device_prefix_length = sizeof device_prefix / sizeof device_prefix[0] - 1;
constexpr size_t max_device_path = CSerial::MaxDevicePath;

class exclusive {
public:
    explicit exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~exclusive() { ReleaseSRWLockExclusive(&lock_); }
    exclusive(const exclusive&) = delete;
    exclusive& operator=(const exclusive&) = delete;

private:
    SRWLOCK& lock_;
};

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

// The events that line errors stand for, as WaitCommEvent reports them.
DWORD events_of(DWORD errors) {
    DWORD events = 0;
    if (errors & CE_BREAK) events |= EV_BREAK;
    if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) events |= EV_ERR;
    return events;
}

// Starts a thread of this library's that keeps the library loaded while it runs: it holds a reference
// to the module, which it gives back as it leaves (FreeLibraryAndExitThread). *module receives that
// reference. Null on failure, with the error set and no reference held.
HANDLE start_module_thread(LPTHREAD_START_ROUTINE main, void* parameter, HMODULE* module, DWORD* thread_id) {
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(main), module))
        return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, main, parameter, 0, thread_id);
    if (!thread) {
        const DWORD error = GetLastError();
        FreeLibrary(*module);
        *module = nullptr;
        SetLastError(error);
    }
    return thread;
}

// One transfer of the owner's: its OVERLAPPED, its event and a copy of the bytes, together on the
// heap, so that a transfer whose cancel the driver ignores can be left to the driver whole: the driver
// may still write into all three, so none of them is ever freed or closed then.
struct transfer_state {
    OVERLAPPED io{};
    CSerial::Handle event;
    std::unique_ptr<BYTE[]> bytes;
};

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

    // A read waits for its first byte without end, then ends once the bytes asked for are there or
    // the line has been quiet for ArrivalGapMs: Windows and Wine agree on that (Wine has no "one
    // byte is enough" read). Asked for no more than are queued, it ends at once.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port.get(), &timeouts)) return static_cast<LONG>(GetLastError());
    timeouts.ReadIntervalTimeout = ArrivalGapMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(port.get(), &timeouts)) return static_cast<LONG>(GetLastError());

    apply_default_config(port.get(), path);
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
    if (!GetCommState(port_.get(), &dcb)) return static_cast<LONG>(GetLastError());
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = static_cast<BYTE>(data_bits);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stop_bits);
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
    const BOOL started = write ? WriteFile(port, transfer->bytes.get(), length, nullptr, &transfer->io)
                               : ReadFile(port, transfer->bytes.get(), length, nullptr, &transfer->io);
    if (!started && GetLastError() != ERROR_IO_PENDING) return static_cast<LONG>(GetLastError());
    bool timed_out = false;
    if (!started && WaitForSingleObject(transfer->event.get(), timeout_ms) == WAIT_TIMEOUT) {
        CancelIoEx(port, &transfer->io);
        timed_out = true;
        if (WaitForSingleObject(transfer->event.get(), CancelBoundMs) == WAIT_TIMEOUT) {
            // The driver ignores the cancel: the transfer stays its own.
            transfer.release();
            return ERROR_TIMEOUT;
        }
    }
    DWORD done = 0;
    const BOOL finished = GetOverlappedResult(port, &transfer->io, &done, FALSE);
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

// ---------------------------------------------------------------------------------------------------
// CSerialEx

// What the listener thread works with, on the heap and shared by the port object and the thread: the
// last of the two to let go frees it, so a port object that gave up waiting (or went away with the
// library) never leaves the thread with freed memory.
struct CSerialEx::Listener {
    explicit Listener(CSerialEx* port_object) : owner(port_object), port(port_object->GetCommHandle()) {}

    static DWORD WINAPI Main(void* parameter);
    void Run();
    void Finish();
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }
    void Lost(DWORD error) {
        exclusive guard(lock);
        if (owner && !stopping) owner->OnPortLost(error);
    }
    // Takes a handle that the port object no longer closes itself: the listener closes it when it
    // ends, or at once when it has ended already.
    void TakeOverPort(HANDLE handle) {
        InterlockedExchangePointer(&port_to_close, handle);
        if (finished) {
            HANDLE taken = InterlockedExchangePointer(&port_to_close, nullptr);
            if (taken) CloseHandle(taken);
        }
    }

    LONG references = 2;
    // Set by the port object when it closes; read without the lock, so a stale look costs one more
    // turn of the loop at most. The handle stays valid for as long as the listener runs.
    volatile LONG stopping = 0;
    volatile LONG finished = 0;
    void* volatile port_to_close = nullptr;

    // The lock covers the buffer, the reader flag, the line errors and the owner; no system call on
    // the port is made under it, so the port object never waits for a driver to take the lock.
    SRWLOCK lock = SRWLOCK_INIT;
    CSerialEx* owner;     // null once the port object has let go
    const HANDLE port;    // the port object's, valid while this runs
    BYTE buffer[BufferSize];
    DWORD head = 0;       // of the bytes not yet handed out
    DWORD count = 0;
    bool reader_awaited = false;  // the buffer was full: Read signals room once half is free
    // The buffer stayed full for ReaderGraceMs without a Read: until the next Read, the oldest bytes
    // make way for new arrivals, so that the line is still watched.
    bool reader_absent = false;
    DWORD pending_errors = 0;     // line errors not yet reported

    Handle stop_event;   // manual-reset: set once, when the port object closes
    Handle read_event;   // manual-reset, of the listener's read
    Handle room_event;   // auto-reset
    Handle thread;
    DWORD thread_id = 0;
    HMODULE module = nullptr;  // the reference that keeps this code loaded while the thread runs
    OVERLAPPED io{};
    // How many bytes a read asks for when none are queued (CSerialEx::SetArrivalSize).
    volatile LONG arrival_size = 1;
};

DWORD WINAPI CSerialEx::Listener::Main(void* parameter) {
    Listener* listener = static_cast<Listener*>(parameter);
    const HMODULE module = listener->module;
    listener->Run();
    listener->Finish();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

void CSerialEx::Listener::Finish() {
    InterlockedExchange(&finished, 1);
    HANDLE taken = InterlockedExchangePointer(&port_to_close, nullptr);
    if (taken) CloseHandle(taken);
    Release();
}

// Reads what arrives, one read at a time, as the only reader of the port. A read asks for the bytes
// that are queued, or for an arrival's size when none are, so it waits for the first byte without any
// polling: an idle port costs nothing, and an arrival is handed on as soon as it is whole, or after
// the port's short quiet gap when it is shorter.
//
// A full buffer waits for Read to make room, the rest waiting in the driver. But a reader may take
// nothing for good: one that acts only on arrivals without line errors meets a line that brings
// nothing but errors (noise, another baud rate), or its notifications may not reach it. After
// ReaderGraceMs the line is watched again, the oldest bytes making way, so that a later arrival is
// still reported and a lost device still noticed.
void CSerialEx::Listener::Run() {
    BYTE chunk[BufferSize];
    io.hEvent = read_event.get();
    // The queue as the last read left it, when the next read follows at once.
    COMSTAT status{};
    bool status_known = false;
    // Bytes in the buffer whose arrival has not been reported yet (a burst's first piece, whose rest
    // is read first).
    bool unreported = false;
    auto report = [&](DWORD errors) {
        unreported = false;
        if (owner && !stopping) owner->OnEvent(EV_RXCHAR | events_of(errors), errors);
    };
    for (;;) {
        if (stopping) return;
        DWORD room = 0;
        bool make_way = false;
        {
            exclusive guard(lock);
            room = BufferSize - count;
            make_way = room == 0 && reader_absent;
            if (room == 0 && !reader_absent) reader_awaited = true;
        }
        if (room == 0 && !make_way) {
            HANDLE wake[2] = {room_event.get(), stop_event.get()};
            if (WaitForMultipleObjects(2, wake, FALSE, ReaderGraceMs) == WAIT_TIMEOUT) {
                exclusive guard(lock);
                if (count == BufferSize) {
                    reader_absent = true;
                    reader_awaited = false;
                }
            }
            continue;
        }

        DWORD errors = 0;
        if (!status_known && !ClearCommError(port, &errors, &status)) {
            Lost(GetLastError());
            return;
        }
        status_known = false;
        const bool queued = status.cbInQue != 0;
        // Never wait for the next arrival with bytes in the buffer that nobody was told of.
        if (!queued && unreported) {
            exclusive guard(lock);
            const DWORD held = pending_errors | errors;
            pending_errors = 0;
            errors = 0;
            report(held);
        }
        // Bytes already queued are read at once; otherwise the read waits for an arrival of the
        // expected size, so that a code that comes whole completes a single read.
        DWORD wanted = queued ? status.cbInQue : static_cast<DWORD>(arrival_size);
        const DWORD limit = make_way ? BufferSize : room;
        if (wanted > limit) wanted = limit;

        if (!ReadFile(port, chunk, wanted, nullptr, &io)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                // Any failure but our own cancel means the device went away; never retried.
                Lost(error);
                return;
            }
            HANDLE wake[2] = {read_event.get(), stop_event.get()};
            if (WaitForMultipleObjects(2, wake, FALSE, INFINITE) != WAIT_OBJECT_0) {
                // Closing. The read is ended by its own cancel (about a millisecond; re-applying the
                // event mask or purging does not end it under Wine) and collected before the thread
                // goes, as the driver writes into chunk and io until then.
                CancelIoEx(port, &io);
                WaitForSingleObject(read_event.get(), INFINITE);
                return;
            }
        }
        DWORD got = 0;
        if (!GetOverlappedResult(port, &io, &got, FALSE)) {
            const DWORD error = GetLastError();
            if (stopping) return;
            // A read that its time-out ended brought what it got: under Wine the cancel of a write
            // restarts the quiet gap of the read waiting meanwhile, which then ends with nothing.
            if (error != ERROR_TIMEOUT) {
                Lost(error);
                return;
            }
        }
        if (got == 0) {
            // Not expected with the port's time-outs, but a read that brings nothing must not turn
            // into a loop: one of queued bytes is followed by a waiting one, never by another at once.
            if (errors) {
                exclusive guard(lock);
                pending_errors |= errors;
            }
            status = COMSTAT{};
            status_known = queued;
            continue;
        }

        // The errors that came with these bytes are read now, so that they are reported with them;
        // bytes that were queued already came with the errors taken before the read.
        COMSTAT after{};
        DWORD more_errors = 0;
        const bool asked = !queued && ClearCommError(port, &more_errors, &after) != FALSE;
        if (asked) errors |= more_errors;

        exclusive guard(lock);
        // Only while the reader is taken as absent: the oldest bytes are dropped for the new ones.
        if (got > BufferSize - count) {
            const DWORD dropped = got - (BufferSize - count);
            head = (head + dropped) % BufferSize;
            count -= dropped;
        }
        for (DWORD i = 0; i < got; ++i) buffer[(head + count + i) % BufferSize] = chunk[i];
        count += got;
        errors |= pending_errors;
        pending_errors = 0;
        // The rest of a burst is usually queued by the time its first byte is read: it is read first
        // and the arrival reported once, so that the reader does not wake for the first piece and
        // compete with the listener's next read (Wine serves both through its one server).
        // Reported at once when the buffer is half full, so a flood is handed on all along, and
        // after every read of queued bytes, so that what came meanwhile never delays them.
        const bool more_queued = asked && after.cbInQue != 0 && count < BufferSize / 2;
        // The queue as it was just read serves the next turn too: its errors are taken already, and
        // what arrives meanwhile is the next read's and comes with its errors then.
        status = after;
        status_known = asked;
        if (more_queued) {
            pending_errors = errors;
            unreported = true;
            continue;
        }
        report(errors);
    }
}

CSerialEx::~CSerialEx() {
    Listener* listener = listener_;
    if (!listener) return;
    listener_ = nullptr;
    // A port object that is not closed goes only with the library: at the end of the process, whose
    // other threads are gone already (one may have left the lock held), or after the listener itself
    // let go of the library's last reference. So nothing is waited for and no lock is taken here.
    InterlockedExchange(&listener->stopping, 1);
    SetEvent(listener->stop_event.get());
    listener->owner = nullptr;
    const bool ended = listener->thread_id == GetCurrentThreadId() ||
                       WaitForSingleObject(listener->thread.get(), 0) == WAIT_OBJECT_0;
    if (!ended) listener->TakeOverPort(DetachHandle());
    listener->Release();
}

LONG CSerialEx::Open(const wchar_t* device, DWORD in_queue, DWORD out_queue) {
    if (IsOpen()) return ERROR_ALREADY_INITIALIZED;
    LONG result = CSerial::Open(device, in_queue, out_queue);
    if (result != 0) return result;

    std::unique_ptr<Listener> listener(new (std::nothrow) Listener(this));
    if (!listener) {
        CSerial::Close();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    listener->arrival_size = static_cast<LONG>(arrival_size_);
    listener->stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    listener->read_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    listener->room_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // The thread keeps the code it runs loaded: a library unloaded while the port is open stays
    // until the listener has left it.
    HANDLE thread = listener->stop_event && listener->read_event && listener->room_event
                        ? start_module_thread(&Listener::Main, listener.get(), &listener->module,
                                              &listener->thread_id)
                        : nullptr;
    if (!thread) {
        // A later call that succeeded may have cleared the error: never report success.
        result = GetLastError() != 0 ? static_cast<LONG>(GetLastError()) : ERROR_NOT_ENOUGH_MEMORY;
        CSerial::Close();
        return result;
    }
    listener->thread.reset(thread);
    listener_ = listener.release();
    return 0;
}

LONG CSerialEx::Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped, DWORD) {
    DWORD ignored = 0;
    if (!read) read = &ignored;
    *read = 0;
    if (overlapped) return ERROR_NOT_SUPPORTED;
    Listener* listener = listener_;
    if (!IsOpen() || !listener) return ERROR_INVALID_HANDLE;

    BYTE* out = static_cast<BYTE*>(data);
    exclusive guard(listener->lock);
    const DWORD taken = length < listener->count ? length : listener->count;
    for (DWORD i = 0; i < taken; ++i) out[i] = listener->buffer[(listener->head + i) % BufferSize];
    listener->head = (listener->head + taken) % BufferSize;
    listener->count -= taken;
    listener->reader_absent = false;
    // A listener that waits for room goes on once half the buffer is free, not for every byte.
    if (listener->reader_awaited && BufferSize - listener->count >= BufferSize / 2) {
        listener->reader_awaited = false;
        SetEvent(listener->room_event.get());
    }
    *read = taken;
    return 0;
}

DWORD CSerialEx::BytesWaiting() const {
    Listener* listener = listener_;
    if (!listener) return 0;
    exclusive guard(listener->lock);
    return listener->count;
}

void CSerialEx::SetArrivalSize(DWORD bytes) {
    arrival_size_ = bytes < 1 ? 1 : bytes > BufferSize ? BufferSize : bytes;
    if (listener_) InterlockedExchange(&listener_->arrival_size, static_cast<LONG>(arrival_size_));
}

bool CSerialEx::OnListenerThread() const { return listener_ && listener_->thread_id == GetCurrentThreadId(); }

LONG CSerialEx::Close() {
    Listener* listener = listener_;
    if (!listener) return CSerial::Close();
    if (OnListenerThread()) return ERROR_BUSY;

    InterlockedExchange(&listener->stopping, 1);
    SetEvent(listener->stop_event.get());
    LONG result = 0;
    if (WaitForSingleObject(listener->thread.get(), CloseBoundMs) != WAIT_OBJECT_0) {
        // A driver that does not end the cancelled read holds the listener: it is left to end by
        // itself. It calls nothing of this object any more, and it closes the port when it ends, so
        // that no handle it may still use is closed (and its value reused) under it.
        {
            exclusive guard(listener->lock);
            listener->owner = nullptr;
        }
        listener->TakeOverPort(DetachHandle());
        result = ERROR_TIMEOUT;
    }
    listener_ = nullptr;
    listener->Release();
    const LONG closed = CSerial::Close();
    return result != 0 ? result : closed;
}

// ---------------------------------------------------------------------------------------------------
// CSerialWnd

// No lock here: see ~CSerialEx, which does the rest.
CSerialWnd::~CSerialWnd() { window_ = nullptr; }

LONG CSerialWnd::Open(const wchar_t* device, HWND window, UINT message, LPARAM lparam, DWORD in_queue,
                      DWORD out_queue) {
    if (IsOpen()) return ERROR_ALREADY_INITIALIZED;
    {
        exclusive guard(target_lock_);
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
    exclusive guard(target_lock_);
    window_ = nullptr;
    message_ = 0;
}

void CSerialWnd::SetPortLostMessage(UINT message) {
    exclusive guard(target_lock_);
    lost_message_ = message;
}

void CSerialWnd::OnEvent(DWORD events, DWORD errors) {
    exclusive guard(target_lock_);
    if (window_) PostMessageW(window_, message_, MAKEWPARAM(events, errors), lparam_);
}

// Under the lock Close detaches with, so a closed (or closing) port posts nothing; the listener ends
// after a loss, and the flag keeps it to one message per open even so.
void CSerialWnd::OnPortLost(DWORD error) {
    exclusive guard(target_lock_);
    if (!window_ || lost_message_ == 0 || lost_posted_) return;
    lost_posted_ = true;
    PostMessageW(window_, lost_message_, static_cast<WPARAM>(error), lparam_);
}

// ---------------------------------------------------------------------------------------------------
// CSerialProbe

struct CSerialProbe::Watch {
    static DWORD WINAPI Main(void* parameter);
    void Run();
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }

    LONG references = 2;  // the probe object's and the thread's
    SRWLOCK lock = SRWLOCK_INIT;
    bool stopped = false;  // under lock: nothing is posted once it is set
    CSerial::Handle stop_event;
    wchar_t device[CSerial::MaxDevicePath];
    HWND window = nullptr;
    UINT message = 0;
    LPARAM lparam = 0;
    DWORD first_delay_ms = 0;
    DWORD interval_ms = 0;
    Probe probe = nullptr;
    HMODULE module = nullptr;
};

DWORD WINAPI CSerialProbe::Watch::Main(void* parameter) {
    Watch* watch = static_cast<Watch*>(parameter);
    const HMODULE module = watch->module;
    watch->Run();
    watch->Release();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

void CSerialProbe::Watch::Run() {
    DWORD wait_ms = first_delay_ms;
    WPARAM failed_posts = 0;
    for (;;) {
        if (WaitForSingleObject(stop_event.get(), wait_ms) != WAIT_TIMEOUT) return;
        const bool available = probe(device) == CSerial::EPortAvailable;
        exclusive guard(lock);
        if (stopped) return;
        if (available) {
            // A message that cannot be posted (a full queue) would leave the owner waiting for
            // good: tried again at the next turn, and the owner is told how often it failed. A
            // window that is gone has nobody left to tell.
            if (PostMessageW(window, message, failed_posts, lparam)) return;
            if (!IsWindow(window)) return;
            ++failed_posts;
        }
        wait_ms = interval_ms;
    }
}

bool CSerialProbe::Start(const wchar_t* device, HWND window, UINT message, LPARAM lparam, DWORD first_delay_ms,
                         DWORD interval_ms, Probe probe) {
    Stop();
    std::unique_ptr<Watch> watch(new (std::nothrow) Watch);
    if (!watch || !device || std::wcslen(device) >= CSerial::MaxDevicePath) return false;
    std::wcscpy(watch->device, device);
    watch->window = window;
    watch->message = message;
    watch->lparam = lparam;
    watch->first_delay_ms = first_delay_ms;
    watch->interval_ms = interval_ms;
    watch->probe = probe ? probe : &CSerial::CheckPort;
    watch->stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch->stop_event) return false;
    HANDLE thread = start_module_thread(&Watch::Main, watch.get(), &watch->module, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    watch_ = watch.release();
    return true;
}

void CSerialProbe::Stop() {
    Watch* watch = watch_;
    if (!watch) return;
    watch_ = nullptr;
    {
        exclusive guard(watch->lock);
        watch->stopped = true;
    }
    SetEvent(watch->stop_event.get());
    watch->Release();
}

CSerialProbe::~CSerialProbe() {
    Watch* watch = watch_;
    if (!watch) return;
    watch_ = nullptr;
    watch->stopped = true;
    SetEvent(watch->stop_event.get());
    watch->Release();
}

// ---------------------------------------------------------------------------------------------------
// CSerialScan

// Shared by the scan object and its threads: the last of them to let go frees it, so a scan that was
// stopped (or went with the library) never leaves a probe that still runs with freed memory.
struct CSerialScan::Scan {
    struct Device {
        Scan* scan = nullptr;
        size_t index = 0;
        wchar_t path[CSerial::MaxDevicePath];
        HMODULE module = nullptr;  // the thread's reference, which keeps this code loaded while it runs
        bool answered = false;     // under lock
        CSerial::EPort port = CSerial::EPortUnknownError;
    };

    static DWORD WINAPI Main(void* parameter);
    void Record(Device& device, CSerial::EPort port);
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }

    LONG references = 1;  // the scan object's; each thread adds its own
    SRWLOCK lock = SRWLOCK_INIT;
    bool waited = false;     // under lock: the answers from now on are posted
    bool stopped = false;    // under lock: nothing is posted once it is set
    size_t unanswered = 0;   // under lock
    CSerial::Handle all_answered;  // manual-reset
    HWND window = nullptr;
    UINT message = 0;
    Probe probe = nullptr;
    std::unique_ptr<Device[]> devices;
    size_t count = 0;
};

DWORD WINAPI CSerialScan::Scan::Main(void* parameter) {
    Device* device = static_cast<Device*>(parameter);
    Scan* scan = device->scan;
    const HMODULE module = device->module;
    scan->Record(*device, scan->probe(device->path));
    scan->Release();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

void CSerialScan::Scan::Record(Device& device, CSerial::EPort port) {
    exclusive guard(lock);
    device.answered = true;
    device.port = port;
    if (waited && !stopped && window)
        PostMessageW(window, message, static_cast<WPARAM>(device.index), static_cast<LPARAM>(port));
    if (--unanswered == 0) SetEvent(all_answered.get());
}

bool CSerialScan::Start(const wchar_t* const* devices, size_t count, HWND window, UINT message, Probe probe) {
    Stop();
    if (count > MaxDevices || (count != 0 && !devices)) return false;
    std::unique_ptr<Scan> scan(new (std::nothrow) Scan);
    if (!scan) return false;
    if (count != 0) {
        scan->devices.reset(new (std::nothrow) Scan::Device[count]);
        if (!scan->devices) return false;
    }
    scan->all_answered.reset(CreateEventW(nullptr, TRUE, count == 0, nullptr));
    if (!scan->all_answered) return false;
    scan->window = window;
    scan->message = message;
    scan->probe = probe ? probe : &CSerial::CheckPort;
    scan->count = count;
    scan->unanswered = count;

    // The scan object's reference keeps the scan alive while the threads start.
    Scan* shared = scan.release();
    scan_ = shared;
    for (size_t i = 0; i < count; ++i) {
        Scan::Device& device = shared->devices[i];
        device.scan = shared;
        device.index = i;
        if (devices[i] && std::wcslen(devices[i]) < CSerial::MaxDevicePath) {
            std::wcscpy(device.path, devices[i]);
            InterlockedIncrement(&shared->references);
            HANDLE thread = start_module_thread(&Scan::Main, &device, &device.module, nullptr);
            if (thread) {
                CloseHandle(thread);
                continue;
            }
            shared->Release();  // never the last: the scan object's is held
        }
        shared->Record(device, CSerial::EPortUnknownError);
    }
    return true;
}

bool CSerialScan::Wait(DWORD timeout_ms, Answer* answers) {
    Scan* scan = scan_;
    if (!scan || !answers) return false;
    {
        exclusive guard(scan->lock);
        if (scan->waited) return false;
    }
    WaitForSingleObject(scan->all_answered.get(), timeout_ms);
    // What has come by now is reported here, and only what comes after is posted: both under the lock
    // under which each answer is recorded.
    exclusive guard(scan->lock);
    scan->waited = true;
    for (size_t i = 0; i < scan->count; ++i) {
        answers[i].answered = scan->devices[i].answered;
        answers[i].port = scan->devices[i].port;
    }
    return scan->unanswered == 0;
}

void CSerialScan::Stop() {
    Scan* scan = scan_;
    if (!scan) return;
    scan_ = nullptr;
    {
        exclusive guard(scan->lock);
        scan->stopped = true;
    }
    scan->Release();
}

CSerialScan::~CSerialScan() {
    Scan* scan = scan_;
    if (!scan) return;
    scan_ = nullptr;
    scan->stopped = true;
    scan->Release();
}
