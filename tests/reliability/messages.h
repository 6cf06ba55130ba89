// The test thread's messages: port notifications, timers and the page's controls all arrive here.
#pragma once
#include <windows.h>

#include <functional>

namespace reliability {

// Dispatches this thread's messages until done() holds (true) or timeout_ms passed (false).
bool run_messages_until(const std::function<bool()>& done, DWORD timeout_ms);
void run_messages_for(DWORD ms);

// CPU time (user and kernel) that this process has used so far, in milliseconds.
double process_cpu_ms();

}  // namespace reliability
