/*
 * Runs a child program with its standard streams on pipes and gathers its output as timed lines,
 * with small file and temporary folder helpers beside it. start makes both pipes, launches the
 * child and then starts a reader thread, which cuts the bytes into lines_ and signals arrived_.
 * The waiting calls search lines_ on the caller's thread, so lines_ and output_ended_ are touched
 * only under lock_. At the end the process must be gone before finish_reading joins the reader,
 * and the handles the reader uses are closed only after that.
 */
#include "host_process.h"
#include "support/child_process.h"

#include <atomic>
#include <chrono>

namespace {

// Nulling the handle makes a second call harmless, so close_input can be followed by the
// destructor.
void close_handle(HANDLE& h) {
    if (h) CloseHandle(h);
    h = nullptr;
}

}  // namespace

std::wstring kavu_host_exe_path() { return wine_path(KAVU_HOST_EXE); }
std::wstring kavu_dll_path() { return wine_path(KAVU_DLL_PATH); }
std::wstring kavu_layered_dll_path() { return wine_path(KAVU_LAYERED_DLL_PATH); }

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

temp_dir::temp_dir() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id separates test programs running at once, and counter separates directories
    // made within one tick. A name already taken is retried with the next count; another error
    // would only repeat, so it ends the loop.
    for (;;) {
        path_ = std::wstring(base) + L"kavu-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
        if (CreateDirectoryW(path_.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

temp_dir::~temp_dir() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = path_ + L"\\" + name;
            // The sweep goes one level deep: RemoveDirectoryW takes only an empty folder, so a
            // subfolder with content stays, and its parent with it.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveDirectoryW(full.c_str());
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

// An empty result means either an empty file or one that could not be opened; callers that must
// tell them apart need another check.
std::vector<std::uint8_t> read_file(const std::wstring& path) {
    std::vector<std::uint8_t> data;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return data;
    std::uint8_t chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) data.insert(data.end(), chunk, chunk + got);
    CloseHandle(file);
    return data;
}

bool write_file(const std::wstring& path, const std::vector<std::uint8_t>& data) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty data skips WriteFile: CREATE_ALWAYS has already left a file of length 0, and written
    // stays 0, which equals the size.
    const BOOL ok = data.empty() || WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == data.size();
}

// Output still on its way when the process has ended is read within this time.
constexpr DWORD output_drain_ms = 5000;

host_process::~host_process() {
    if (process_) {
        // 255 marks an end by force. TerminateProcess may return before the process is gone, hence
        // the wait after it.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 255);
        WaitForSingleObject(process_, INFINITE);
    }
    close_handle(input_);
    // The reader must be joined before the next two handles close, since it reads from one and
    // waits on the other.
    finish_reading();
    close_handle(output_);
    close_handle(stop_reading_);
    close_handle(process_);
}

void host_process::finish_reading() {
    // After wait_exit has joined the reader, the destructor's call returns here.
    if (!reader_.joinable()) return;
    {
        // Under Wine the pipe has been seen to stay open after its writer was ended by force; the
        // reader is then stopped rather than waited for without end.
        std::unique_lock<std::mutex> guard(lock_);
        arrived_.wait_for(guard, std::chrono::milliseconds(output_drain_ms), [this] { return output_ended_; });
    }
    // The lock is released by now: the reader needs it to store its last lines, and joining while
    // holding it would deadlock. If the output has already ended, the event changes nothing.
    SetEvent(stop_reading_);
    reader_.join();
}

bool host_process::start(const std::vector<std::wstring>& args, const std::wstring& working_dir, std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_input = nullptr;
    if (!CreatePipe(&child_input, &input_, &inherit, 0)) {
        error = "CreatePipe failed, error " + std::to_string(GetLastError());
        return false;
    }
    // Only the child's ends are inherited, so the pipes end when the child does.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);

    // The output pipe is a named one, so that our end can be read overlapped and the reader stopped.
    static std::atomic<unsigned> pipes{0};
    const std::wstring pipe_name = L"\\\\.\\pipe\\kavu-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(pipes++);
    output_ = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    // CreateNamedPipeW reports failure with INVALID_HANDLE_VALUE, while close_handle and the
    // checks here take null for no handle.
    if (output_ == INVALID_HANDLE_VALUE) output_ = nullptr;
    HANDLE child_output = output_ ? CreateFileW(pipe_name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr)
                                  : INVALID_HANDLE_VALUE;
    // Manual reset, so the event stays set even if the reader is not waiting at that moment.
    stop_reading_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (child_output == INVALID_HANDLE_VALUE || !stop_reading_) {
        error = "cannot make the output pipe, error " + std::to_string(GetLastError());
        CloseHandle(child_input);
        close_handle(output_);
        close_handle(stop_reading_);
        return false;
    }

    std::wstring command = quote(kavu_host_exe_path()) + L" --dll " + quote(kavu_dll_path());
    // The arguments follow the default --dll, so a test can give a --dll of its own after it.
    for (const std::wstring& a : args) command += L" " + quote(a);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = child_output;
    PROCESS_INFORMATION info{};
    const BOOL started = start_test_child(&command[0], CREATE_NO_WINDOW, working_dir.empty() ? nullptr : working_dir.c_str(),
                                          &startup, &info);
    // Saved at once, because the CloseHandle calls below may change the last error.
    const DWORD start_error = GetLastError();
    CloseHandle(child_input);
    // Our copy of the write end has to go, or the pipe would stay open after the child ended and
    // the reader would see no end.
    CloseHandle(child_output);
    if (!started) {
        error = "CreateProcessW failed for " + narrow(command) + ", error " + std::to_string(start_error);
        return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    reader_ = std::thread([this] { read_output(); });
    return true;
}

// Bytes wait in pending until their newline comes. Reads of "ab\r\ncd" and then "e\n" give the
// lines "ab" and "cde", the second stamped with the time of the second read.
void host_process::read_output() {
    std::string pending;
    char chunk[4096];
    OVERLAPPED io{};
    io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        DWORD got = 0;
        ResetEvent(io.hEvent);
        if (!ReadFile(output_, chunk, sizeof chunk, nullptr, &io)) {
            if (GetLastError() != ERROR_IO_PENDING) break;  // the pipe ended
            const HANDLE events[] = {io.hEvent, stop_reading_};
            // When both events are set, the lower index is returned, so output that has arrived is
            // taken before the stop is obeyed.
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(output_);
                // Waits for the cancelled read to finish, since the system may write to chunk and
                // io until then and both live on this stack.
                GetOverlappedResult(output_, &io, &got, TRUE);
                break;
            }
        }
        if (!GetOverlappedResult(output_, &io, &got, FALSE) || got == 0) break;
        // Taken before the lock, so a busy lock does not shift the time. Lines completed by the
        // same read share it.
        const ULONGLONG now = GetTickCount64();
        pending.append(chunk, got);
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            lines_.push_back({text, now});
        }
        arrived_.notify_all();
    }
    CloseHandle(io.hEvent);
    std::lock_guard<std::mutex> guard(lock_);
    // A last line without a newline still counts. It is stored in the same locked step that sets
    // output_ended_, so a waiter that sees the end also sees this line.
    if (!pending.empty()) lines_.push_back({pending, GetTickCount64()});
    output_ended_ = true;
    arrived_.notify_all();
}

// Rescans from `from` after each wake-up against one fixed deadline. A time-out of 0 just checks
// what has already arrived. Lines are only appended, so a returned index stays valid, and a test
// can pass the current line count as `from` to skip older answers.
int host_process::wait_for(const std::string& text, bool prefix, unsigned timeout_ms, int from) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < lines_.size(); ++i) {
            const std::string& t = lines_[i].text;
            if (prefix ? t.compare(0, text.size(), text) == 0 : t == text) return static_cast<int>(i);
        }
        // Checked after the search, so a match among the final lines is found before the end of
        // output gives -1.
        if (output_ended_) return -1;
        if (arrived_.wait_until(guard, deadline) == std::cv_status::timeout) {
            // One last look: a line may have come with the time-out.
            for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < lines_.size(); ++i) {
                const std::string& t = lines_[i].text;
                if (prefix ? t.compare(0, text.size(), text) == 0 : t == text) return static_cast<int>(i);
            }
            return -1;
        }
    }
}

int host_process::wait_for_line(const std::string& text, unsigned timeout_ms, int from) {
    return wait_for(text, false, timeout_ms, from);
}

int host_process::wait_for_prefix(const std::string& prefix, unsigned timeout_ms, int from) {
    return wait_for(prefix, true, timeout_ms, from);
}

// Returns a copy, because the reader may grow lines_ and move its elements at any time.
std::vector<host_process::line> host_process::lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

std::string host_process::transcript() const {
    std::string out;
    for (const line& l : lines()) out += "  | " + l.text + "\n";
    return out;
}

bool host_process::send(const std::string& command_line) {
    if (!input_) return false;
    const std::string data = command_line + "\n";
    DWORD written = 0;
    return WriteFile(input_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
}

void host_process::close_input() { close_handle(input_); }

bool host_process::wait_exit(unsigned timeout_ms, DWORD& exit_code) {
    // This value remains only when no process was started; otherwise the real code, or 255 after a
    // forced end, replaces it.
    exit_code = STILL_ACTIVE;
    if (!process_) return false;
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &exit_code);
        return false;
    }
    GetExitCodeProcess(process_, &exit_code);
    // Collects the remaining output first, so after true a test can search the lines with a
    // time-out of 0.
    finish_reading();
    return true;
}

bool host_process::running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
