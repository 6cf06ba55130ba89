#include "serial/listener.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

#include <memory>
#include <new>

using kavu_serial::exclusive;
using kavu_serial::start_module_thread;

namespace {

// The events that line errors stand for, as WaitCommEvent reports them.
DWORD events_of(DWORD errors) {
    DWORD events = 0;
    if (errors & CE_BREAK) events |= EV_BREAK;
    if (errors & (CE_FRAME | CE_OVERRUN | CE_RXPARITY)) events |= EV_ERR;
    return events;
}

// A driver that aborts read after read with nothing brought pauses the listener this long, after so many.
constexpr unsigned aborts_before_a_pause = 16;
constexpr DWORD abort_pause_ms = 10;

}  // namespace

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
    // Tells the owner, then stays for as long as the owner owes a post (RetryIn), so that a loss
    // that the window's queue refused is still handed on.
    void Lost(DWORD error) {
        {
            exclusive guard(lock);
            if (!owner || stopping) return;
            owner->OnPortLost(error);
        }
        for (;;) {
            DWORD wait_ms = INFINITE;
            {
                exclusive guard(lock);
                if (!owner || stopping || retry_ms == INFINITE) return;
                wait_ms = retry_ms;
            }
            const HANDLE wake[2] = {stop_event.get(), retry_event.get()};
            const DWORD woken = WaitForMultipleObjects(2, wake, FALSE, wait_ms);
            if (woken == WAIT_OBJECT_0 + 1) continue;  // asked for sooner: waited out again
            if (woken != WAIT_TIMEOUT) return;
            Retry();
        }
    }
    void Retry() {
        exclusive guard(lock);
        retry_ms = INFINITE;
        if (owner && !stopping) owner->OnRetry();
    }
    DWORD Wait(const HANDLE* wake, DWORD count, DWORD timeout_ms);
    bool ClearAbort(unsigned* aborts_in_a_row, DWORD got);
    // Takes a handle that the port object no longer closes itself: the listener closes it when it
    // ends, or at once when it has ended already.
    void TakeOverPort(HANDLE handle) {
        InterlockedExchangePointer(&port_to_close, handle);
        if (finished) {
            HANDLE taken = InterlockedExchangePointer(&port_to_close, nullptr);
            if (taken) g_win32.CloseHandle(taken);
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
    DWORD retry_ms = INFINITE;    // when the owner wants OnRetry (RetryIn)

    Handle stop_event;   // manual-reset: set once, when the port object closes
    Handle read_event;   // manual-reset, of the listener's read
    Handle room_event;   // auto-reset
    Handle retry_event;  // auto-reset: the owner asked for a retry from its own thread (RetrySoon)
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
    if (taken) g_win32.CloseHandle(taken);
    Release();
}

// WaitForMultipleObjects that calls the owner's OnRetry whenever one falls due meanwhile.
DWORD CSerialEx::Listener::Wait(const HANDLE* wake, DWORD count, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD left = INFINITE;
        if (timeout_ms != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            if (spent >= timeout_ms) return WAIT_TIMEOUT;
            left = timeout_ms - spent;
        }
        DWORD retry = INFINITE;
        {
            exclusive guard(lock);
            retry = retry_ms;
        }
        const bool retry_first = retry != INFINITE && (left == INFINITE || retry < left);
        HANDLE all[MAXIMUM_WAIT_OBJECTS];
        for (DWORD i = 0; i < count; ++i) all[i] = wake[i];
        all[count] = retry_event.get();
        const DWORD woken = WaitForMultipleObjects(count + 1, all, FALSE, retry_first ? retry : left);
        // A retry asked for meanwhile: the wait is worked out again with it.
        if (woken == WAIT_OBJECT_0 + count) continue;
        if (woken != WAIT_TIMEOUT) return woken;
        if (retry_first) Retry();
    }
}

// While fAbortOnError is set (the open clears it, but a driver may set it again), Windows ends every
// read with ERROR_OPERATION_ABORTED at a line error until ClearCommError is called: the errors are
// taken, to be reported with the next arrival, and the listener reads on. False when the port no
// longer answers: the device went away, and the loss is reported. A driver that keeps aborting reads
// that bring nothing is given a pause now and then, so that it cannot keep the thread spinning.
bool CSerialEx::Listener::ClearAbort(unsigned* aborts_in_a_row, DWORD got) {
    DWORD line_errors = 0;
    COMSTAT ignored{};
    if (!g_win32.ClearCommError(port, &line_errors, &ignored)) {
        Lost(GetLastError());
        return false;
    }
    {
        exclusive guard(lock);
        pending_errors |= line_errors;
    }
    *aborts_in_a_row = got != 0 ? 0 : *aborts_in_a_row + 1;
    if (*aborts_in_a_row >= aborts_before_a_pause) {
        *aborts_in_a_row = 0;
        if (WaitForSingleObject(stop_event.get(), abort_pause_ms) != WAIT_TIMEOUT) return false;
    }
    return true;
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
    unsigned aborts_in_a_row = 0;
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
            if (Wait(wake, 2, ReaderGraceMs) == WAIT_TIMEOUT) {
                exclusive guard(lock);
                if (count == BufferSize) {
                    reader_absent = true;
                    reader_awaited = false;
                }
            }
            continue;
        }

        DWORD errors = 0;
        if (!status_known && !g_win32.ClearCommError(port, &errors, &status)) {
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

        if (!g_win32.ReadFile(port, chunk, wanted, nullptr, &io)) {
            const DWORD error = GetLastError();
            if (error == ERROR_OPERATION_ABORTED && !stopping) {
                if (!ClearAbort(&aborts_in_a_row, 0)) return;
                continue;
            }
            if (error != ERROR_IO_PENDING) {
                // Any other failure means the device went away; never retried.
                Lost(error);
                return;
            }
            HANDLE wake[2] = {read_event.get(), stop_event.get()};
            if (Wait(wake, 2, INFINITE) != WAIT_OBJECT_0) {
                // Closing. The read is ended by its own cancel (about a millisecond; re-applying the
                // event mask or purging does not end it under Wine) and collected before the thread
                // goes, as the driver writes into chunk and io until then.
                g_win32.CancelIoEx(port, &io);
                WaitForSingleObject(read_event.get(), INFINITE);
                return;
            }
        }
        DWORD got = 0;
        if (!g_win32.GetOverlappedResult(port, &io, &got, FALSE)) {
            const DWORD error = GetLastError();
            if (stopping) return;
            if (error == ERROR_OPERATION_ABORTED) {
                // Not our cancel (that is only made when stopping): a line error under
                // fAbortOnError. What the read got is kept.
                if (!ClearAbort(&aborts_in_a_row, got)) return;
            } else if (error != ERROR_TIMEOUT) {
                // A read that its time-out ended brought what it got: under Wine the cancel of a
                // write restarts the quiet gap of the read waiting meanwhile, which ends with nothing.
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
        const bool asked = !queued && g_win32.ClearCommError(port, &more_errors, &after) != FALSE;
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
    listener->retry_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // The thread keeps the code it runs loaded: a library unloaded while the port is open stays
    // until the listener has left it.
    HANDLE thread = listener->stop_event && listener->read_event && listener->room_event && listener->retry_event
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

void CSerialEx::RetryIn(DWORD ms) {
    if (listener_) listener_->retry_ms = ms;
}

void CSerialEx::RetrySoon(DWORD ms) {
    Listener* listener = listener_;
    if (!listener) return;
    {
        exclusive guard(listener->lock);
        if (ms < listener->retry_ms) listener->retry_ms = ms;
    }
    SetEvent(listener->retry_event.get());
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

