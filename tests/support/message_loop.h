// The test thread's message loop, for tests that wait on posted messages: port notifications, the
// page's learned message, timers.
#pragma once
#include <windows.h>

#include <functional>

// Dispatches the thread's messages until done() holds (true) or timeout_ms have passed (false).
// done() is checked after each round of messages and at least every 10 ms.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms);
// Dispatches the thread's messages for ms milliseconds.
void pump_for(DWORD ms);
