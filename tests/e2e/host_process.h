// kavu-host.exe run as a separate process, as a user runs it: its standard input and output (with
// standard error merged in) are pipes of the test. Lines are collected as they arrive, each with the
// time it was read, so a test can wait for a line and measure the time between two.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The build's Linux paths of kavu-host.exe and foo_kavu.dll as Wine sees them, on drive Z:.
std::wstring kavu_host_exe_path();
std::wstring kavu_dll_path();
// The test build of the component with its fault layer export (tests/e2e/layered_export.cpp).
std::wstring kavu_layered_dll_path();

// A fresh directory under the temporary folder, removed with its files at the end.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

std::string narrow(const std::wstring& text);  // ASCII paths and names
std::vector<std::uint8_t> read_file(const std::wstring& path);
bool write_file(const std::wstring& path, const std::vector<std::uint8_t>& data);

class host_process {
public:
    struct line {
        std::string text;
        ULONGLONG at_ms;  // GetTickCount64() when it was read
    };

    host_process() = default;
    ~host_process();  // a process still running is ended, so none is left behind
    host_process(const host_process&) = delete;
    host_process& operator=(const host_process&) = delete;

    // Starts kavu-host.exe --dll <the build's DLL> ARGS... in working_dir. False, with error, when it
    // could not be started.
    bool start(const std::vector<std::wstring>& args, const std::wstring& working_dir, std::string& error);

    // Index of the first line from `from` on that equals text (or starts with it), waiting up to
    // timeout_ms for it to arrive; -1 when it did not.
    int wait_for_line(const std::string& text, unsigned timeout_ms, int from = 0);
    int wait_for_prefix(const std::string& prefix, unsigned timeout_ms, int from = 0);

    std::vector<line> lines() const;
    std::string transcript() const;  // every line so far, for failure messages

    bool send(const std::string& command_line);
    void close_input();

    // Waits for the process to end; false when it did not end in time (it is then ended by force).
    bool wait_exit(unsigned timeout_ms, DWORD& exit_code);
    bool running() const;

private:
    int wait_for(const std::string& text, bool prefix, unsigned timeout_ms, int from);
    void read_output();
    // Once the process has ended: lets the reader take the rest of the output, and stops it when the
    // pipe does not end.
    void finish_reading();

    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;   // our end of its standard input
    HANDLE output_ = nullptr;  // our end of its standard output and error (overlapped)
    HANDLE stop_reading_ = nullptr;
    std::thread reader_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<line> lines_;
    bool output_ended_ = false;
};
