/*
 * Runs the monitor as a child process whose output goes to a temporary file instead of a pipe, so
 * the child never blocks on a reader and the text can be read again at any time. The constructor
 * only picks the file's name; start() creates the file and sets the process handle and id that the
 * waiting and Ctrl+C calls depend on. Without a started process those calls return false. The
 * output stays readable after the process ended, until the destructor deletes the file.
 */
#include "monitor_process.h"
#include "support/child_process.h"

#include <atomic>

std::wstring kavu_monitor_exe_path() { return wine_path(KAVU_MONITOR_EXE); }

monitor_process::monitor_process() {
    // Shared by all objects, so several in one test process get different files: process 1234 uses
    // names ending in 1234-0.out, 1234-1.out and so on. The process id keeps test programs that
    // run side by side apart.
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    output_path_ = std::wstring(base) + L"kavu-monitor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(counter++) + L".out";
}

monitor_process::~monitor_process() {
    if (process_) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 255);
        // TerminateProcess returns before the process is gone. The wait makes sure the child's
        // handle to the output file is closed before the file is deleted.
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
    DeleteFileW(output_path_.c_str());
}

bool monitor_process::start(const std::vector<std::wstring>& args, std::string& error, bool own_console) {
    // The TRUE makes both handles inheritable; without it the child couldn't use them as its
    // standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out =
        CreateFileW(output_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        error = "cannot make the output file, error " + std::to_string(GetLastError());
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        return false;
    }
    std::wstring command = quote(kavu_monitor_exe_path());
    for (const std::wstring& a : args) command += L" " + quote(a);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    const DWORD flags = own_console ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW;
    const BOOL started = start_test_child(&command[0], flags, nullptr, &startup, &info);
    // Saved at once, because the CloseHandle calls below may change the last error.
    const DWORD start_error = GetLastError();
    CloseHandle(out);
    CloseHandle(in);
    if (!started) {
        error = "CreateProcessW failed, error " + std::to_string(start_error);
        return false;
    }
    CloseHandle(info.hThread);
    // Kept open until the destructor: it gives access to the exit code, and while it is open
    // Windows doesn't reuse the process id that send_ctrl_c() attaches by.
    process_ = info.hProcess;
    process_id_ = info.dwProcessId;
    return true;
}

std::string monitor_process::output() const {
    std::string text;
    // The child may still have the file open for writing, so this open fails unless it shares
    // write access.
    HANDLE file =
        CreateFileW(output_path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
    CloseHandle(file);
    return text;
}

bool monitor_process::wait_for_output(const std::string& text, unsigned timeout_ms) const {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (output().find(text) != std::string::npos) return true;
        // The process may have written the text and ended after the check above, so the output is
        // read once more before giving up.
        if (!process_ || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT)
            return output().find(text) != std::string::npos;
        if (GetTickCount64() >= deadline) return false;
        Sleep(10);
    }
}

bool monitor_process::send_ctrl_c() {
    if (!process_) return false;
    // A console control event reaches the processes on the sender's console, so the test joins the
    // monitor's for the moment. It ignores the event itself, and keeps ignoring it: one may still be
    // on its way to it after it left.
    FreeConsole();
    if (!AttachConsole(process_id_)) return false;
    SetConsoleCtrlHandler(nullptr, TRUE);
    // Group 0 means all processes on the console the caller is attached to, which is the monitor's
    // at this point.
    const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    return sent;
}

bool monitor_process::wait_exit(unsigned timeout_ms, DWORD& exit_code) {
    exit_code = STILL_ACTIVE;
    if (!process_) return false;
    const bool ended = WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0;
    // A monitor that overran is stopped with code 255, so exit_code is filled in even when the
    // result is false.
    if (!ended) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, INFINITE);
    }
    GetExitCodeProcess(process_, &exit_code);
    return ended;
}
