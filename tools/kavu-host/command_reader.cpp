/*
 * Turns the byte stream of standard input into window messages. start_command_reader launches
 * reader_thread and closes its handle at once; the thread cuts the bytes into lines, and post_line
 * sends each as a heap string. The receiver must pass each such lparam to take_line exactly once,
 * since the pointer it returns frees the string.
 */
#include "command_reader.h"

#include <new>

namespace kavu_host {

namespace {

bool post_line(HWND target, const std::string& line) {
    std::unique_ptr<std::string> owned(new (std::nothrow) std::string);
    if (!owned) return false;
    *owned = line;
    // Ownership passes only when the post succeeds; on failure owned still holds the string and
    // frees it.
    if (!PostMessageW(target, WM_HOST_LINE, 0, reinterpret_cast<LPARAM>(owned.get()))) return false;
    owned.release();  // the window owns it now
    return true;
}

DWORD WINAPI reader_thread(void* parameter) {
    const HWND target = static_cast<HWND>(parameter);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    try {
        std::string pending;
        char chunk[1024];
        DWORD got = 0;
        while (input && input != INVALID_HANDLE_VALUE && ReadFile(input, chunk, sizeof chunk, &got, nullptr) && got) {
            pending.append(chunk, got);
            // A chunk may hold several lines or end inside one; the unfinished rest waits in
            // pending.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!post_line(target, line)) return 0;
            }
        }
        if (!pending.empty() && !post_line(target, pending)) return 0;
    } catch (...) {
        // Memory ran out: treat it as the end of input.
    }
    PostMessageW(target, WM_HOST_EOF, 0, 0);
    return 0;
}

}  // namespace

bool start_command_reader(HWND target) {
    HANDLE thread = CreateThread(nullptr, 0, reader_thread, target, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

std::unique_ptr<std::string> take_line(LPARAM lparam) {
    return std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lparam));
}

}  // namespace kavu_host
