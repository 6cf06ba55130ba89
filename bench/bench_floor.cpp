// bench_floor: the least that any program can do under Wine when, as in the player, the command must
// be carried out on the main thread: read the line event-driven on a thread of its own, hand the
// bytes to the main thread with one posted message, match the code there. The component's figures
// are read against it as the floor of its own design.
//
// The listener keeps one overlapped ReadFile pending, with the port's time-outs and read size as the
// component sets them (an interval of 2 ms, no totals; as many bytes as a code has, or the bytes
// already queued, which are read at once). Each completed read goes straight into a ring that the
// main thread empties, and one WM_USER is posted per read. The window procedure finds the code in a
// 4-byte sliding window and answers the way the other two programs do. There are no settings, no
// code table and no console: nothing that the design could do without.
//
//   bench_floor.exe --port COMn
//
// Commands on standard input, one per line (see bench_common.h and bench.py):
//   open | close | answer every | answer at N | answer never | stats | resources | quit
#include "bench/bench_common.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD code_length = sizeof bench::seek_forward_code;
constexpr DWORD arrival_gap_ms = 2;  // the component's read interval time-out
constexpr DWORD ring_size = 8192;  // a power of two: the indices run free and wrap by masking

struct state_t {
    std::wstring port;
    HWND window = nullptr;
    HANDLE port_handle = INVALID_HANDLE_VALUE;
    HANDLE listener = nullptr;
    HANDLE stop = nullptr;        // manual reset: closing
    HANDLE read_done = nullptr;   // manual reset, the listener's read
    HANDLE room = nullptr;        // auto reset: the main thread emptied a full ring
    HANDLE write_done = nullptr;  // manual reset, the init string's write
    // One writer (the listener moves tail), one reader (the main thread moves head).
    std::uint8_t ring[ring_size];
    volatile LONG head = 0;
    volatile LONG tail = 0;
    volatile LONG awaiting_room = 0;
    bench::press_matcher presses;
    std::uint64_t bytes_read = 0;
    volatile LONG read_calls = 0;
    volatile LONG read_failures = 0;
    bench::notification_counts counts;
} g;

// Everything the listener has put in the ring so far; later messages may find it empty.
void take_arrivals() {
    const LONG tail = InterlockedCompareExchange(&g.tail, 0, 0);
    LONG head = g.head;
    for (; head != tail; ++head) g.presses.on_byte(g.ring[static_cast<DWORD>(head) & (ring_size - 1)]);
    g.bytes_read += static_cast<DWORD>(tail - g.head);
    InterlockedExchange(&g.head, head);
    if (InterlockedExchange(&g.awaiting_room, 0)) SetEvent(g.room);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER) {
        take_arrivals();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Ends on stop or on a failed read (the device went away); never retried.
DWORD WINAPI listen(void*) {
    OVERLAPPED io{};
    io.hEvent = g.read_done;
    bool must_wait = false;  // a read of queued bytes that brought nothing: wait for an arrival next
    for (;;) {
        if (WaitForSingleObject(g.stop, 0) == WAIT_OBJECT_0) break;
        const LONG tail = g.tail;
        const DWORD used = static_cast<DWORD>(tail - InterlockedCompareExchange(&g.head, 0, 0));
        const DWORD at = static_cast<DWORD>(tail) & (ring_size - 1);
        DWORD room = ring_size - used;
        if (room > ring_size - at) room = ring_size - at;  // the read goes straight into the ring
        if (room == 0) {
            InterlockedExchange(&g.awaiting_room, 1);
            HANDLE wake[2] = {g.room, g.stop};
            // Emptied in the meantime: the set above may have come too late to be seen.
            if (static_cast<DWORD>(g.tail - InterlockedCompareExchange(&g.head, 0, 0)) == ring_size)
                WaitForMultipleObjects(2, wake, FALSE, INFINITE);
            continue;
        }
        COMSTAT status{};
        DWORD errors = 0;
        if (!must_wait && !ClearCommError(g.port_handle, &errors, &status)) break;
        DWORD wanted = status.cbInQue != 0 ? status.cbInQue : code_length;
        if (wanted > room) wanted = room;
        InterlockedIncrement(&g.read_calls);
        ResetEvent(g.read_done);
        if (!ReadFile(g.port_handle, g.ring + at, wanted, nullptr, &io)) {
            if (GetLastError() != ERROR_IO_PENDING) break;
            HANDLE wake[2] = {g.read_done, g.stop};
            if (WaitForMultipleObjects(2, wake, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(g.port_handle, &io);
                WaitForSingleObject(g.read_done, INFINITE);
                break;
            }
        }
        DWORD got = 0;
        if (!GetOverlappedResult(g.port_handle, &io, &got, FALSE) && GetLastError() != ERROR_TIMEOUT) break;
        must_wait = got == 0 && status.cbInQue != 0;
        if (got == 0) continue;
        InterlockedExchange(&g.tail, tail + static_cast<LONG>(got));
        PostMessageW(g.window, WM_USER, EV_RXCHAR, 0);
    }
    if (WaitForSingleObject(g.stop, 0) != WAIT_OBJECT_0) {
        InterlockedIncrement(&g.read_failures);
        std::fprintf(stderr, "bench_floor: the listener ended (%lu)\n", GetLastError());
    }
    return 0;
}

bool open_port() {
    if (!bench::open_line(g.port, {false, arrival_gap_ms}, g.port_handle)) return false;
    g.presses.clear_window();
    g.head = g.tail = g.awaiting_room = 0;
    return bench::start_listener(listen, g.stop, g.listener, g.port_handle, g.write_done);
}

void close_port() { bench::close_line(g.listener, g.stop, g.port_handle); }

void say_stats() {
    bench::say("stats calls=%llu other=0 notifications=%llu rx_notifications=%llu queued=%ld bytes_read=%llu "
               "read_calls=%ld read_failures=%ld",
               static_cast<unsigned long long>(g.presses.calls), static_cast<unsigned long long>(g.counts.all),
               static_cast<unsigned long long>(g.counts.rx_only), g.presses.answer.queued(),
               static_cast<unsigned long long>(g.bytes_read), InterlockedExchange(&g.read_calls, 0),
               static_cast<long>(g.read_failures));
    g.presses.calls = g.bytes_read = 0;
    g.counts.reset();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bench::name_this_thread(L"main");
    if (!bench::read_options(argc, argv, {{L"--port", &g.port, nullptr}}, "usage: bench_floor.exe --port COMn",
                             "bench_floor: --port is required"))
        return 2;

    g.window = bench::create_message_window(L"benchfloorwnd", L"benchfloor", window_proc);
    g.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g.read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g.room = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g.write_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g.window || !g.stop || !g.read_done || !g.room || !g.write_done) {
        std::fprintf(stderr, "bench_floor: window or events failed (%lu)\n", GetLastError());
        return 1;
    }
    if (!bench::open_answer_port("bench_floor", g.port, g.presses.answer)) return 1;
    return bench::serve_bare(&g.window, g.counts, g.presses.policy, open_port, close_port, say_stats);
}
