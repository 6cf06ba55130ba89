/*
 * Carries what the bench programs have in common: a reader thread turns standard input into
 * messages for the main thread, where each command is carried out and answered with a line on
 * standard output. A command line is a heap string that changes owner with its message, and the
 * message loop deletes it. A line is opened in two steps, open_line and then start_listener, and
 * close_line undoes both, even after an open that got only part of the way. The resource counters
 * try the system's own figure first and fall back to a slower walk where that figure is 0.
 */
#include "bench/bench_common.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace bench {

double now_ms() {
    // Worked out once, on the first call, as the counter's frequency does not change while the
    // system runs. At 10,000,000 ticks a second this is 10,000 ticks per millisecond, so 25,000
    // ticks read as 2.5 ms.
    static const double per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / per_ms;
}

void say(const char* format, ...) {
    // A longer text is cut to 1023 characters. The newline is written separately, so even a cut
    // reply ends its line.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void name_this_thread(const wchar_t* name) {
    // Looked up at run time: older Windows and Wine builds lack it, and then names are only cosmetic.
    using set_description_t = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<set_description_t>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), name);
}

bool read_options(int argc, wchar_t** argv, std::initializer_list<option> options, const char* usage,
                  const char* missing) {
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const option& o : options) {
            // With "--port COM5" the index moves on to the value here, so COM5 is not itself
            // looked up as an option. "--port" as the last argument leaves known false and ends in
            // the usage text.
            if (std::wcscmp(argv[i], o.name) != 0) continue;
            if (o.flag) {
                *o.flag = true;
                known = true;
            } else if (i + 1 < argc) {
                *o.value = argv[++i];
                known = true;
            }
            break;
        }
        if (!known) {
            std::fprintf(stderr, "%s\n", usage);
            return false;
        }
    }
    // An option given with an empty value counts as missing too. Flags have a null value pointer
    // and are passed over.
    for (const option& o : options) {
        if (o.value && o.value->empty()) {
            std::fprintf(stderr, "%s\n", missing);
            return false;
        }
    }
    return true;
}

namespace {

// The parameter is the main thread's id itself, carried in the pointer, so there is nothing to
// free or keep alive.
DWORD WINAPI read_commands(void* parameter) {
    const DWORD main_thread = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter));
    name_this_thread(L"stdin");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        // Strips both line endings: "open\r\n" has length 6 and becomes "open" with length 4,
        // which the exact comparisons of the commands need.
        std::size_t length = std::strlen(buffer);
        while (length && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = '\0';
        // Belongs to the message loop once the post succeeds. A post can fail while the queue is
        // full; trying the same line again keeps the commands complete and in order.
        auto* line = new std::string(buffer, length);
        while (!PostThreadMessageW(main_thread, WM_BENCH_COMMAND, 0, reinterpret_cast<LPARAM>(line))) Sleep(1);
    }
    // End of input: the driver is gone, so stop as if told to.
    auto* line = new std::string("quit");
    PostThreadMessageW(main_thread, WM_BENCH_COMMAND, 0, reinterpret_cast<LPARAM>(line));
    return 0;
}

}  // namespace

bool start_command_reader() {
    // The queue must exist before the reader's first post.
    MSG msg;
    // A thread gets its message queue on its first call of this kind. PM_NOREMOVE leaves a message
    // that is already there in place.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const UINT_PTR self = GetCurrentThreadId();
    HANDLE thread = CreateThread(nullptr, 0, read_commands, reinterpret_cast<void*>(self), 0, nullptr);
    if (!thread) return false;
    // Gives up only the handle; the thread runs on.
    CloseHandle(thread);
    return true;
}

namespace {

long own_threads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    // The snapshot holds the threads of the whole system whatever process id it is given, so the
    // owner is compared for each entry.
    const DWORD self = GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// GetGuiResources is not implemented by every system (Wine's returns 0 and says so): -1 then.
long gui_resources(DWORD kind) {
    // A result of 0 can be a true count or a failure, and only the last error tells them apart. An
    // old error left standing would turn a true 0 into -1.
    SetLastError(ERROR_SUCCESS);
    const DWORD count = GetGuiResources(GetCurrentProcess(), kind);
    if (count == 0 && GetLastError() != ERROR_SUCCESS) return -1;
    return static_cast<long>(count);
}

// The process's windows, message-only ones and children included: the USER objects that a leak of
// a window or a dialog would show, counted where GetGuiResources counts nothing.
struct window_count {
    DWORD process = GetCurrentProcessId();
    long count = 0;
};

// Returning TRUE keeps the enumeration going. Windows of other processes come by as well and are
// not counted.
BOOL CALLBACK count_child(HWND window, LPARAM parameter) {
    auto* counted = reinterpret_cast<window_count*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == counted->process) ++counted->count;
    return TRUE;
}

// EnumChildWindows descends to grandchildren by itself, so count_child must not recurse or they
// would be counted twice.
BOOL CALLBACK count_top_level(HWND window, LPARAM parameter) {
    count_child(window, parameter);
    EnumChildWindows(window, count_child, parameter);
    return TRUE;
}

long own_windows() {
    window_count counted;
    EnumWindows(count_top_level, reinterpret_cast<LPARAM>(&counted));
    // EnumWindows leaves out message-only windows, such as those create_message_window makes. They
    // are walked here as siblings, each search starting after the window found last.
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        count_top_level(window, reinterpret_cast<LPARAM>(&counted));
    }
    return counted.count;
}

// Committed private memory, region by region: what PrivateUsage counts on Windows, for a system whose
// counters leave it at 0 (Wine 8's do).
long long committed_private_bytes() {
    long long total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        // Reserved address space, mapped files and program images are left out: 64 KiB committed
        // at the start of a 1 MiB private reservation adds 65,536 bytes.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // The walk normally ends when VirtualQuery fails beyond the process's address range; this
        // ends it if the next address wraps round.
        if (next <= at) break;
        at = next;
    }
    return total;
}

// The bytes of the blocks in use on all the process's heaps, the C run time's among them: what a leak
// of allocations shows as even where the heap's committed memory does not grow (it is committed ahead).
long long heap_bytes_in_use() {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    // A count above 256 means that the array was too small and its contents cannot be used.
    if (count == 0 || count > 256) return -1;
    long long total = 0;
    for (DWORD i = 0; i < count; ++i) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is missing from the total.
        if (!HeapLock(heaps[i])) continue;
        // Zeroed anew for each heap, since a null data pointer is what makes HeapWalk begin at the
        // first block.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

// The system's list of open handles, those of this process counted: for a system whose
// GetProcessHandleCount says 0 (Wine 8's does). -1 when the list is not given.
long listed_handles() {
    // The field order and sizes must match what the system writes. On 64-bit the fields before the
    // pointer fill 8 bytes, and an entry takes 24 with its padding.
    struct handle_entry {
        ULONG process;
        BYTE type;
        BYTE flags;
        USHORT value;
        void* object;
        ULONG access;
    };
    struct handle_list {
        ULONG count;
        handle_entry entries[1];
    };
    using query_t = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<query_t>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    constexpr int system_handle_information = 16;
    constexpr LONG info_length_mismatch = static_cast<LONG>(0xC0000004);
    if (!query) return -1;
    // The buffer doubles from 64 KiB up to 64 MiB, eleven sizes at most, for as long as the system
    // answers that the list does not fit.
    for (ULONG size = 1 << 16; size <= (1u << 26); size *= 2) {
        void* buffer = HeapAlloc(GetProcessHeap(), 0, size);
        if (!buffer) return -1;
        ULONG needed = 0;
        const LONG status = query(system_handle_information, buffer, size, &needed);
        long count = -1;
        if (status == 0) {
            const auto* list = static_cast<const handle_list*>(buffer);
            const DWORD self = GetCurrentProcessId();
            count = 0;
            for (ULONG i = 0; i < list->count; ++i) {
                if (list->entries[i].process == self) ++count;
            }
        }
        HeapFree(GetProcessHeap(), 0, buffer);
        // Success and any other error both end the search here, with count still -1 after an
        // error. The buffer is already freed on either path.
        if (status != info_length_mismatch) return count;
    }
    return -1;
}

}  // namespace

void say_resources() {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    // The size tells the system that the extended structure is meant, the one that has
    // PrivateUsage, although the call takes a pointer to the plain one.
    memory.cb = sizeof memory;
    const bool have_memory = GetProcessMemoryInfo(GetCurrentProcess(),
                                                  reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    DWORD counted_handles = 0;
    const bool have_handles = GetProcessHandleCount(GetCurrentProcess(), &counted_handles);
    // Where a counter says 0, which no running process holds, it is taken from the other source.
    const bool private_counted = have_memory && memory.PrivateUsage != 0;
    const long long private_bytes = private_counted ? static_cast<long long>(memory.PrivateUsage) : committed_private_bytes();
    const bool handles_counted = have_handles && counted_handles != 0;
    const long handles = handles_counted ? static_cast<long>(counted_handles) : listed_handles();
    // The figures are taken one after another, not at one instant, so threads or blocks that come
    // and go meanwhile can show in one and not in another.
    say("resources private=%lld private_from=%s heap_in_use=%lld handles=%ld handles_from=%s threads=%ld "
        "user_objects=%ld gdi_objects=%ld windows=%ld",
        private_bytes, private_counted ? "counters" : "regions", heap_bytes_in_use(), handles,
        handles_counted ? "count" : "list",
        own_threads(), gui_resources(GR_USEROBJECTS), gui_resources(GR_GDIOBJECTS), own_windows());
}

void common_command(const std::string& line, answer_policy& policy, void (*close_port)()) {
    unsigned long long n = 0;
    if (line == "close") {
        // The time includes the wait for the listener thread to end, not just the closing of
        // handles.
        const double t0 = now_ms();
        close_port();
        say("closed ms=%.3f", now_ms() - t0);
    } else if (line == "answer every") {
        policy.every_call();
        say("ok");
    } else if (std::sscanf(line.c_str(), "answer at %llu", &n) == 1) {
        // The policy compares n with the running count of codes: after a reset, "answer at 5"
        // answers the fifth code alone. As press_matcher counts before it asks, n = 0 answers
        // none.
        policy.at_count(n);
        say("ok");
    } else if (line == "answer never") {
        policy.never();
        say("ok");
    } else if (line == "resources") {
        say_resources();
    } else if (line == "quit") {
        // Closing comes first, so the listener has ended before the message loop returns and the
        // process goes down.
        close_port();
        PostQuitMessage(0);
    } else {
        say("error unknown command '%s'", line.c_str());
    }
}

int serve_bare(HWND* port_window, notification_counts& counts, answer_policy& policy, bool (*open_port)(),
               void (*close_port)(), void (*say_stats)()) {
    // The policy is captured by reference, which holds because serve returns only when the message
    // loop has ended.
    return serve(port_window, counts, [&policy, open_port, close_port, say_stats](const std::string& line) {
        if (line == "open") {
            bool ok = false;
            // timed_open returns the time alone, so the result comes out through ok. A failed open
            // is still answered, with ok=0, and the program goes on taking commands.
            const double ms = timed_open([&ok, open_port] { ok = open_port(); });
            say("opened ok=%d ms=%.3f", ok ? 1 : 0, ms);
        } else if (line == "stats") {
            say_stats();
        } else {
            common_command(line, policy, close_port);
        }
    });
}

// The window belongs to the calling thread, so posted messages reach window_proc only while that
// thread runs its message loop. The registration's result is not looked at: without a class the
// creation fails and gives null.
HWND create_message_window(const wchar_t* class_name, const wchar_t* title, WNDPROC window_proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassExW(&wc);
    return CreateWindowExW(0, class_name, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

bool open_answer_port(const char* program, const std::wstring& port, answer_port& answer) {
    if (answer.open(device_path(port))) return true;
    std::fprintf(stderr, "%s: cannot open %ls for the answers (%lu)\n", program, port.c_str(), GetLastError());
    return false;
}

answer_port::~answer_port() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool answer_port::open(const std::wstring& path) {
    // Kept even when the open fails, so that reopen can try the same path later.
    path_ = path;
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

bool answer_port::reopen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    // Marked empty before the new attempt, so that after a failure neither a further reopen nor
    // the destructor closes the old handle a second time.
    handle_ = INVALID_HANDLE_VALUE;
    return open(path_);
}

bool answer_port::answer() {
    DWORD written = 0;
    // The null OVERLAPPED is allowed because the handle was opened without FILE_FLAG_OVERLAPPED;
    // the call returns once the write is finished.
    return WriteFile(handle_, &answer_byte, 1, &written, nullptr) && written == 1;
}

long answer_port::queued() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(handle_, &errors, &status)) return -1;
    return static_cast<long>(status.cbInQue);
}

bool open_line(const std::wstring& port, const line_setup& setup, HANDLE& handle) {
    handle = CreateFileW(device_path(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's current settings, so the fields not set below keep their values.
    if (!GetCommState(handle, &dcb)) return false;
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = FALSE;
    dcb.fDtrControl = setup.dtr_rts_on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = setup.dtr_rts_on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    // Under hardware flow control a write could wait for the other side, and with fInX the driver
    // would take XON and XOFF bytes out of the received data.
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
    if (!SetCommState(handle, &dcb)) return false;
    // The totals stay 0. With an interval of 2 a read waits for its first byte without limit, then
    // ends when it is full or 2 ms pass without another; with MAXDWORD it returns at once with
    // what is queued.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = setup.read_interval_ms;
    return SetCommTimeouts(handle, &timeouts) != FALSE;
}

bool write_init_string(HANDLE handle, HANDLE done) {
    static const char init_string[] = "IR";
    OVERLAPPED io{};
    io.hEvent = done;
    DWORD written = 0;
    // Two bytes, without the terminating zero of the array.
    if (!WriteFile(handle, init_string, 2, &written, &io)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        // Waits for the end because io lies on this stack frame and must outlive the write.
        if (!GetOverlappedResult(handle, &io, &written, TRUE)) return false;
    }
    return written == 2;
}

bool start_listener(LPTHREAD_START_ROUTINE listen, HANDLE stop, HANDLE& listener, HANDLE handle, HANDLE write_done) {
    // close_line leaves stop set, so without this a listener started for a second open would end
    // at once.
    ResetEvent(stop);
    listener = CreateThread(nullptr, 0, listen, nullptr, 0, nullptr);
    if (!listener) return false;
    // Written after the thread is started. If it fails, the listener is already running and
    // remains for close_line to stop.
    return write_init_string(handle, write_done);
}

void close_line(HANDLE& listener, HANDLE stop, HANDLE& handle) {
    if (listener) {
        SetEvent(stop);
        // Waits without limit and without handling messages, so a listener must watch stop in
        // every long wait and must not send this thread a message that needs an answer. The port
        // is closed only afterwards, as the listener uses its handle until it ends.
        WaitForSingleObject(listener, INFINITE);
        CloseHandle(listener);
        // Cleared, like the port handle below, so that "quit" after "close" finds nothing left to
        // do.
        listener = nullptr;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}

// The prefix is required for port numbers from 10 up and works for the lower ones too.
std::wstring device_path(const std::wstring& port) { return L"\\\\.\\" + port; }

std::wstring widen(const std::string& text) {
    std::wstring wide;
    // Each byte becomes one character of the same value; nothing is decoded, so a two-byte UTF-8
    // character turns into two. Without the cast a signed char of 0xE9 would widen to 0xFFE9
    // instead of 0x00E9.
    for (char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

}  // namespace bench
