#include "message_loop.h"

#include <algorithm>

namespace {
constexpr ULONGLONG check_interval_ms = 10;
}

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // The deadline holds, and done() is asked every check_interval_ms, even while messages keep
        // coming: a line that sends faster than the component reads keeps the queue from running empty.
        const ULONGLONG check_at = GetTickCount64() + check_interval_ms;
        MSG message;
        while (GetTickCount64() < std::min(deadline, check_at) && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const ULONGLONG left = deadline - now;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(left, check_interval_ms)), QS_ALLINPUT);
    }
}

void pump_for(DWORD ms) {
    pump_until([] { return false; }, ms);
}
