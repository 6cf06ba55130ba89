// The test process's CPU time; its message loop is the tests' shared one (tests/support).
#pragma once
#include <windows.h>

#include "tests/support/message_loop.h"

namespace reliability {

// CPU time (user and kernel) that this process has used so far, in milliseconds.
double process_cpu_ms();

}  // namespace reliability
