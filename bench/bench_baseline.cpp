// bench_baseline: the least a Windows program can do to react to a code on a serial port under Wine,
// the floor against which the component's figures are read.
//
// A listener thread waits with an overlapped WaitCommEvent(EV_RXCHAR), posts WM_USER to a message-only
// window and then waits until the main thread has drained the port before it waits again (Wine's
// WaitCommEvent returns at once while bytes are queued, so re-arming earlier only spins). The window
// procedure reads everything queued (one ReadFile for all of it, or one per byte with --per-byte, the
// way the component reads), finds the code in a sliding window and answers like the bench host.
//
//   bench_baseline.exe --port COMn [--per-byte]
//
// Commands on standard input, one per line (see bench_common.h and bench.py):
//   open | close | answer every | answer at N | answer never | stats | resources | quit
#include "bench/bench_common.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct state_t {
    std::wstring port;
    bool per_byte = false;
    HWND window = nullptr;
    HANDLE port_handle = INVALID_HANDLE_VALUE;
    HANDLE listener = nullptr;
    HANDLE stop = nullptr;     // manual reset: closing
    HANDLE drained = nullptr;  // auto reset: the main thread has read what was queued
    HANDLE read_done = nullptr;
    bench::press_matcher presses;
    std::uint64_t bytes_read = 0;
    std::uint64_t read_calls = 0;
    std::uint64_t wait_failures = 0;
    bench::notification_counts counts;
} g;

DWORD queued_bytes() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(g.port_handle, &errors, &status)) return 0;
    return status.cbInQue;
}

DWORD read_bytes(std::uint8_t* buffer, DWORD length) {
    OVERLAPPED io{};
    io.hEvent = g.read_done;
    DWORD got = 0;
    ++g.read_calls;
    if (!ReadFile(g.port_handle, buffer, length, &got, &io)) {
        if (GetLastError() != ERROR_IO_PENDING) return 0;
        if (!GetOverlappedResult(g.port_handle, &io, &got, TRUE)) return 0;
    }
    return got;
}

void drain() {
    std::uint8_t buffer[4096];
    for (;;) {
        DWORD queued = queued_bytes();
        if (queued == 0) break;
        if (g.per_byte) queued = 1;
        if (queued > sizeof buffer) queued = sizeof buffer;
        const DWORD got = read_bytes(buffer, queued);
        if (got == 0) break;
        g.bytes_read += got;
        for (DWORD i = 0; i < got; ++i) g.presses.on_byte(buffer[i]);
    }
    SetEvent(g.drained);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER) {
        if (LOWORD(wparam) & EV_RXCHAR) drain();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A failed wait is counted and retried (after a moment, so a dead port cannot make it spin), so that
// one odd completion cannot silence the baseline for the rest of the run.
DWORD WINAPI listen(void*) {
    OVERLAPPED wait{};
    wait.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        DWORD events = 0;
        ResetEvent(wait.hEvent);
        if (!WaitCommEvent(g.port_handle, &events, &wait)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                ++g.wait_failures;
                std::fprintf(stderr, "bench_baseline: WaitCommEvent failed (%lu)\n", error);
                if (WaitForSingleObject(g.stop, 10) == WAIT_OBJECT_0) break;
                continue;
            }
            HANDLE signals[2] = {wait.hEvent, g.stop};
            if (WaitForMultipleObjects(2, signals, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                // Re-applying the mask ends the pending wait (Wine ignores CancelIoEx here).
                SetCommMask(g.port_handle, EV_RXCHAR);
                DWORD unused = 0;
                GetOverlappedResult(g.port_handle, &wait, &unused, TRUE);
                break;
            }
            // Waits on: under Wine the event can come a moment before the wait's result does
            // (seen as ERROR_IO_INCOMPLETE about once in a few thousand waits).
            DWORD unused = 0;
            if (!GetOverlappedResult(g.port_handle, &wait, &unused, TRUE)) {
                ++g.wait_failures;
                std::fprintf(stderr, "bench_baseline: the wait ended with error %lu\n", GetLastError());
                if (WaitForSingleObject(g.stop, 10) == WAIT_OBJECT_0) break;
                continue;
            }
        }
        if (events & EV_RXCHAR) {
            PostMessageW(g.window, WM_USER, EV_RXCHAR, 0);
            HANDLE signals[2] = {g.drained, g.stop};
            if (WaitForMultipleObjects(2, signals, FALSE, INFINITE) != WAIT_OBJECT_0) break;
        } else if (events != 0) {
            std::fprintf(stderr, "bench_baseline: events %#lx\n", events);
        }
    }
    CloseHandle(wait.hEvent);
    return 0;
}

bool open_port() {
    if (!bench::open_line(g.port, {true, MAXDWORD}, g.port_handle)) return false;
    if (!SetCommMask(g.port_handle, EV_RXCHAR)) return false;
    g.presses.clear_window();
    ResetEvent(g.drained);
    return bench::start_listener(listen, g.stop, g.listener, g.port_handle, g.read_done);
}

void close_port() { bench::close_line(g.listener, g.stop, g.port_handle); }

void say_stats() {
    bench::say("stats calls=%llu other=0 notifications=%llu rx_notifications=%llu queued=%ld bytes_read=%llu "
               "read_calls=%llu wait_failures=%llu",
               static_cast<unsigned long long>(g.presses.calls), static_cast<unsigned long long>(g.counts.all),
               static_cast<unsigned long long>(g.counts.rx_only), g.presses.answer.queued(),
               static_cast<unsigned long long>(g.bytes_read), static_cast<unsigned long long>(g.read_calls),
               static_cast<unsigned long long>(g.wait_failures));
    g.presses.calls = g.bytes_read = g.read_calls = 0;
    g.counts.reset();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bench::name_this_thread(L"main");
    if (!bench::read_options(argc, argv, {{L"--port", &g.port, nullptr}, {L"--per-byte", nullptr, &g.per_byte}},
                             "usage: bench_baseline.exe --port COMn [--per-byte]",
                             "bench_baseline: --port is required"))
        return 2;

    g.window = bench::create_message_window(L"benchbasewnd", L"benchbase", window_proc);
    g.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g.drained = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g.read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g.window || !g.stop || !g.drained || !g.read_done) {
        std::fprintf(stderr, "bench_baseline: window or events failed (%lu)\n", GetLastError());
        return 1;
    }
    if (!bench::open_answer_port("bench_baseline", g.port, g.presses.answer)) return 1;
    return bench::serve_bare(&g.window, g.counts, g.presses.policy, open_port, close_port, say_stats);
}
