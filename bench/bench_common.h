// What the bench programs share: the command line, the commands that bench.py sends on standard
// input and the replies on standard output, the clock, the answer byte on a second handle of the
// port, the message loop that counts the port notifications on their way to the window, and the
// line set-up of the two bare programs.
//
// All of them are driven the same way, so whatever this layer costs is in every set of figures.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace bench {

// One option of a program's command line: "--name VALUE" into *value, or the flag "--name" into *flag.
struct option {
    const wchar_t* name;
    std::wstring* value;
    bool* flag;
};

// Reads the command line into the options. On an argument that is none of them, or an option without
// its value, says usage on standard error and returns false; when an option with a value (all of them
// are required) was not given, says missing.
bool read_options(int argc, wchar_t** argv, std::initializer_list<option> options, const char* usage,
                  const char* missing);

// Posted to the main thread with a heap std::string* in lParam: one command line from standard input.
constexpr UINT WM_BENCH_COMMAND = WM_APP + 40;

// The byte written back to the line when a command fires (bench.py times its arrival).
constexpr std::uint8_t answer_byte = 0x06;

// Milliseconds from the performance counter.
double now_ms();

// One line on standard output, flushed at once (bench.py reads it through a pipe).
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names the calling thread as Linux shows it in /proc/<pid>/task/<tid>/comm (Wine passes a thread's
// own description on). Threads created afterwards by this one start with the same name, which is
// how bench.py tells the threads that a port open created from the rest.
void name_this_thread(const wchar_t* name);

// Starts the thread that reads standard input and posts each line to the calling thread.
bool start_command_reader();

// Prints "resources private=... handles=... threads=... user_objects=... gdi_objects=... windows=...":
// what the process holds, as Win32 reports it to the process itself (the soak's before and after).
// Private bytes come from GetProcessMemoryInfo, handles from GetProcessHandleCount, threads from a
// Toolhelp snapshot and USER and GDI objects from GetGuiResources; where a counter is missing (Wine 8
// gives 0 for the first two and implements no GetGuiResources), private bytes are summed from the
// committed private regions and handles counted in the system's handle list, and the line says so.
// heap_in_use is the bytes of the blocks in use on all the process's heaps (HeapWalk).
// A count that the system does not give at all is -1.
void say_resources();

// The receiver simulator's seek-forward button: the code every press of the bench sends.
constexpr std::uint8_t seek_forward_code[4] = {0x20, 0xDF, 0x08, 0xF7};

// When a command fires: answer each one, or only the n-th since the last reset (a burst), or never.
class answer_policy {
public:
    void every_call() { mode_ = mode::every, target_ = 0; }
    void at_count(std::uint64_t n) { mode_ = mode::at_count, target_ = n; }
    void never() { mode_ = mode::never, target_ = 0; }
    bool should_answer(std::uint64_t count) const {
        return mode_ == mode::every || (mode_ == mode::at_count && count == target_);
    }

private:
    enum class mode { never, every, at_count } mode_ = mode::never;
    std::uint64_t target_ = 0;
};

// A second, plain (not overlapped) handle on the same serial device. Wine lets a port be opened
// twice; writing the answer through a handle of the bench's own keeps the component's handle out of
// it, and ClearCommError on it reports the device's input queue, which both handles share.
class answer_port {
public:
    answer_port() = default;
    answer_port(const answer_port&) = delete;
    answer_port& operator=(const answer_port&) = delete;
    ~answer_port();

    bool open(const std::wstring& device_path);
    // Opens the device again at the same path: after the line went away and came back, the old
    // handle still refers to the device that is gone.
    bool reopen();
    bool answer();
    // Bytes waiting in the device's input queue; -1 when the query failed.
    long queued();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
};

// What the two bare programs do with each byte they read: find seek_forward_code in the last four,
// count it and answer it as the policy says. Always inlined: it runs for every byte on the press
// path, which must cost them no more than the code written in place would.
class press_matcher {
public:
    answer_policy policy;
    answer_port answer;
    std::uint64_t calls = 0;  // codes found

    void clear_window() { length_ = 0; }
    __attribute__((always_inline)) void on_byte(std::uint8_t byte) {
        if (length_ == 4) {
            std::memmove(bytes_, bytes_ + 1, 3);
            length_ = 3;
        }
        bytes_[length_++] = byte;
        if (length_ == 4 && std::memcmp(bytes_, seek_forward_code, 4) == 0) {
            length_ = 0;
            ++calls;
            if (policy.should_answer(calls)) answer.answer();
        }
    }

private:
    std::uint8_t bytes_[4] = {};
    unsigned length_ = 0;
};

// How bench_baseline and bench_floor set up their own overlapped handle on the line: 115200 baud,
// 8N1, no flow control, and what differs between the two.
struct line_setup {
    bool dtr_rts_on;         // DTR and RTS held on, or held off
    DWORD read_interval_ms;  // the read interval time-out; no total time-outs
};

// Opens the port overlapped into handle and sets it up. On a failure after the open the handle stays
// in handle, for close_line to close.
bool open_line(const std::wstring& port, const line_setup& setup, HANDLE& handle);

// Writes the receiver's init string "IR" on the overlapped handle, done is the write's event.
bool write_init_string(HANDLE handle, HANDLE done);

// Resets stop, starts the listener thread, then writes the init string on the line (see
// write_init_string).
bool start_listener(LPTHREAD_START_ROUTINE listen, HANDLE stop, HANDLE& listener, HANDLE handle, HANDLE write_done);

// Stops the listener (sets stop, waits for it to end) and closes its handle, then the port's; either
// may be absent.
void close_line(HANDLE& listener, HANDLE stop, HANDLE& handle);

// "\\.\COM23" for "COM23".
std::wstring device_path(const std::wstring& port);
std::wstring widen(const std::string& text);

// Counts of what reached the port window through the message loop.
struct notification_counts {
    std::uint64_t all = 0;        // WM_USER messages for the port window
    std::uint64_t rx_only = 0;    // of those, the byte-received event alone (low word 1)
    void reset() { *this = notification_counts{}; }
};

// Runs open with the calling thread named "port-open" (the threads open creates start with that
// name, see name_this_thread), names it "main" again and returns the milliseconds open took.
template <class Open>
double timed_open(Open open) {
    name_this_thread(L"port-open");
    const double t0 = now_ms();
    open();
    const double t1 = now_ms();
    name_this_thread(L"main");
    return t1 - t0;
}

// Carries out a command line that is none of the program's own: "close" (timed) and "quit" through
// close_port, "answer every", "answer at N", "answer never" on policy, "resources"; any other line
// is answered as unknown.
void common_command(const std::string& line, answer_policy& policy, void (*close_port)());

// Registers a window class of the name with the window procedure and creates a message-only window
// of it; null when that failed.
HWND create_message_window(const wchar_t* class_name, const wchar_t* title, WNDPROC window_proc);

// Opens answer on the port; when that fails, says so on standard error under the program's name.
bool open_answer_port(const char* program, const std::wstring& port, answer_port& answer);

// Runs the message loop until WM_QUIT. Counts WM_USER messages for port_window (the window may be
// changed between messages through the pointer), hands command lines to on_command, dispatches the rest.
template <class OnCommand>
int run_message_loop(HWND* port_window, notification_counts& counts, OnCommand on_command) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_BENCH_COMMAND) {
            std::string* line = reinterpret_cast<std::string*>(msg.lParam);
            on_command(*line);
            delete line;
            continue;
        }
        if (msg.message == WM_USER && msg.hwnd != nullptr && msg.hwnd == *port_window) {
            ++counts.all;
            if (LOWORD(msg.wParam) == EV_RXCHAR) ++counts.rx_only;
        }
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// The end of every program's wmain: starts the command reader, says "ready" and runs the message loop.
template <class OnCommand>
int serve(HWND* port_window, notification_counts& counts, OnCommand on_command) {
    if (!start_command_reader()) return 1;
    say("ready");
    return run_message_loop(port_window, counts, on_command);
}

// serve for the two bare programs, whose commands are the same: "open" through open_port (timed, see
// timed_open) with the reply "opened ok=... ms=...", "stats" through say_stats, the rest through
// common_command.
int serve_bare(HWND* port_window, notification_counts& counts, answer_policy& policy, bool (*open_port)(),
               void (*close_port)(), void (*say_stats)());

}  // namespace bench
