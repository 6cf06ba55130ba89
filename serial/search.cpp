#include "serial/search.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

using kavu_serial::exclusive;
using kavu_serial::start_module_thread;

namespace {

// How often the watch looks at what arrived; a stop ends the wait at once.
constexpr DWORD watch_poll_ms = 10;
constexpr DWORD refused_post_retry_ms = 100;

}  // namespace

// Shared by the search object and its threads: the last of them to let go frees it, so a search that
// was stopped (or went with the library) never leaves a thread that still runs with freed memory.
struct CSerialSearch::Search {
    struct Worker {
        Search* search = nullptr;
        HMODULE module = nullptr;  // the thread's reference, which keeps this code loaded while it runs
    };
    struct Port {
        wchar_t path[CSerial::MaxDevicePath];
        bool fits = false;
    };

    static DWORD WINAPI Main(void* parameter);
    bool Next(size_t* index);
    EAnswer Try(const Port& port);
    // True once nothing is left to post: posted, stopped, or the window gone.
    bool Post(WPARAM index, EAnswer answer);
    void Leave();
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }

    LONG references = 1;  // the search object's; each thread adds its own
    SRWLOCK lock = SRWLOCK_INIT;
    bool stopped = false;  // under lock: nothing is posted once it is set
    size_t next = 0;       // under lock: the next port to try
    size_t working = 0;    // under lock: threads that have not left yet
    CSerial::Handle stop_event;  // manual-reset; set by Stop
    HWND window = nullptr;
    UINT message = 0;
    WORD number = 0;
    Line line{};
    char init[MaxInit];
    size_t init_length = 0;
    std::unique_ptr<Port[]> ports;
    size_t count = 0;
    Worker workers[MaxAtOnce];
};

DWORD WINAPI CSerialSearch::Search::Main(void* parameter) {
    Worker* worker = static_cast<Worker*>(parameter);
    Search* search = worker->search;
    const HMODULE module = worker->module;
    size_t index = 0;
    while (search->Next(&index)) {
        const EAnswer answer = search->Try(search->ports[index]);
        // A post that the window's queue refused (a full queue) is tried again: the page must still
        // hear of the port.
        while (!search->Post(index, answer)) Sleep(refused_post_retry_ms);
    }
    search->Leave();
    search->Release();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

bool CSerialSearch::Search::Next(size_t* index) {
    exclusive guard(lock);
    if (stopped || next >= count) return false;
    *index = next++;
    return true;
}

// The last thread to leave says that the search is over.
void CSerialSearch::Search::Leave() {
    bool last = false;
    {
        exclusive guard(lock);
        last = --working == 0;
    }
    if (last)
        while (!Post(count, EAnswerFinished)) Sleep(refused_post_retry_ms);
}

bool CSerialSearch::Search::Post(WPARAM index, EAnswer answer) {
    exclusive guard(lock);
    if (stopped || !window) return true;
    return g_win32.PostMessageW(window, message, index, MAKELPARAM(answer, number)) || !IsWindow(window);
}

CSerialSearch::EAnswer CSerialSearch::Search::Try(const Port& port) {
    if (!port.fits) return EAnswerFailed;
    CSerial serial;  // closed when this returns, before the thread takes its next port
    const LONG opened = serial.Open(port.path);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return EAnswerMissing;
    if (opened == ERROR_ACCESS_DENIED) return EAnswerInUse;
    if (opened != 0) return EAnswerFailed;
    if (serial.Setup(line.baud_rate, line.data_bits, line.parity, line.stop_bits) != 0 ||
        serial.SetupHandshaking(line.handshake) != 0)
        return EAnswerFailed;
    // The line setup turned DTR and RTS control off; a configured line rises here, as at the
    // receiver's own open (a line without them answers or not all the same).
    if (line.dtr) EscapeCommFunction(serial.GetCommHandle(), SETDTR);
    if (line.rts) EscapeCommFunction(serial.GetCommHandle(), SETRTS);
    if (line.startup_delay_ms && WaitForSingleObject(stop_event.get(), line.startup_delay_ms) != WAIT_TIMEOUT)
        return EAnswerSilent;
    if (init_length != 0) {
        DWORD written = 0;
        const LONG result = serial.Write(init, static_cast<DWORD>(init_length), &written, nullptr, WatchMs);
        if (result != 0 || written != init_length) return EAnswerFailed;
    }
    // "OK" may come in two reads: the last byte of one read is kept for the next.
    const DWORD start = GetTickCount();
    char previous = '\0';
    for (;;) {
        char bytes[64];
        DWORD read = 0;
        if (serial.Read(bytes, sizeof bytes, &read) != 0) return EAnswerSilent;
        for (DWORD i = 0; i < read; ++i) {
            if (previous == 'O' && bytes[i] == 'K') return EAnswerOk;
            previous = bytes[i];
        }
        if (GetTickCount() - start >= WatchMs) return EAnswerSilent;
        if (WaitForSingleObject(stop_event.get(), watch_poll_ms) != WAIT_TIMEOUT) return EAnswerSilent;
    }
}

bool CSerialSearch::Start(const wchar_t* const* ports, size_t count, const Line& line, const char* init,
                          size_t init_length, HWND window, UINT message, WORD number) {
    Stop();
    if (count > MaxPorts || (count != 0 && !ports) || init_length > MaxInit || (init_length != 0 && !init)) return false;
    std::unique_ptr<Search> search(new (std::nothrow) Search);
    if (!search) return false;
    if (count != 0) {
        search->ports.reset(new (std::nothrow) Search::Port[count]);
        if (!search->ports) return false;
    }
    search->stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!search->stop_event) return false;
    for (size_t i = 0; i < count; ++i) {
        Search::Port& port = search->ports[i];
        port.fits = ports[i] && CSerial::DevicePath(ports[i], port.path, CSerial::MaxDevicePath);
    }
    search->window = window;
    search->message = message;
    search->number = number;
    search->line = line;
    if (search->line.startup_delay_ms > MaxStartupDelayMs) search->line.startup_delay_ms = MaxStartupDelayMs;
    if (init_length != 0) std::memcpy(search->init, init, init_length);
    search->init_length = init_length;
    search->count = count;

    if (count == 0) {
        // Nothing to try: over at once.
        if (!g_win32.PostMessageW(window, message, 0, MAKELPARAM(EAnswerFinished, number))) return false;
        return true;
    }
    const size_t wanted = count < MaxAtOnce ? count : MaxAtOnce;
    // The search object's reference keeps the search alive while the threads start; none of them
    // leaves before every one is counted (working is taken under the lock).
    Search* shared = search.release();
    search_ = shared;
    size_t started = 0;
    {
        exclusive guard(shared->lock);
        for (; started < wanted; ++started) {
            Search::Worker& worker = shared->workers[started];
            worker.search = shared;
            InterlockedIncrement(&shared->references);
            HANDLE thread = start_module_thread(&Search::Main, &worker, &worker.module, nullptr);
            if (!thread) {
                shared->Release();  // never the last: the search object's is held
                break;
            }
            g_win32.CloseHandle(thread);
            ++shared->working;
        }
    }
    if (started != 0) return true;
    Stop();
    return false;
}

void CSerialSearch::Stop() {
    Search* search = search_;
    if (!search) return;
    search_ = nullptr;
    {
        exclusive guard(search->lock);
        search->stopped = true;
    }
    SetEvent(search->stop_event.get());
    search->Release();
}

CSerialSearch::~CSerialSearch() {
    Search* search = search_;
    if (!search) return;
    search_ = nullptr;
    search->stopped = true;
    SetEvent(search->stop_event.get());
    search->Release();
}
