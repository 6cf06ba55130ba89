#include "bench/bench_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bench {

double now_ms() {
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

namespace {

DWORD WINAPI read_commands(void* parameter) {
    const DWORD main_thread = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(parameter));
    name_this_thread(L"stdin");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        std::size_t length = std::strlen(buffer);
        while (length && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = '\0';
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
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const UINT_PTR self = GetCurrentThreadId();
    HANDLE thread = CreateThread(nullptr, 0, read_commands, reinterpret_cast<void*>(self), 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

answer_port::~answer_port() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool answer_port::open(const std::wstring& path) {
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

bool answer_port::answer() {
    DWORD written = 0;
    return WriteFile(handle_, &answer_byte, 1, &written, nullptr) && written == 1;
}

long answer_port::queued() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(handle_, &errors, &status)) return -1;
    return static_cast<long>(status.cbInQue);
}

std::wstring device_path(const std::wstring& port) { return L"\\\\.\\" + port; }

std::wstring widen(const std::string& text) {
    std::wstring wide;
    for (char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

}  // namespace bench
