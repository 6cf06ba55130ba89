// kavu-monitor.exe run as a process of its own, as a user runs it: its standard output and error go to
// one file, which the test reads while it runs and after it ended.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class monitor_process {
public:
    monitor_process();
    ~monitor_process();  // a process still running is ended, so none is left behind
    monitor_process(const monitor_process&) = delete;
    monitor_process& operator=(const monitor_process&) = delete;

    // Starts kavu-monitor.exe ARGS...; with own_console it gets a console of its own, so that
    // send_ctrl_c() can reach it. False, with error, on failure.
    bool start(const std::vector<std::wstring>& args, std::string& error, bool own_console = false);

    // Everything it wrote so far, line ends as written.
    std::string output() const;
    // Waits until the output holds text; false when it did not within timeout_ms, or the process ended.
    bool wait_for_output(const std::string& text, unsigned timeout_ms) const;
    // Presses Ctrl+C on its console (start with own_console).
    bool send_ctrl_c();
    // Waits for the process to end; false when it did not in time (it is then ended by force).
    bool wait_exit(unsigned timeout_ms, DWORD& exit_code);

private:
    std::wstring output_path_;
    HANDLE process_ = nullptr;
    DWORD process_id_ = 0;
};

// The build's Linux path of kavu-monitor.exe as Wine sees it, on drive Z:.
std::wstring kavu_monitor_exe_path();
