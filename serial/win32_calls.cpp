#include "serial/win32_calls.h"

namespace {

using register_function = HANDLE(WINAPI*)(HANDLE, DWORD);
using unregister_function = BOOL(WINAPI*)(HANDLE);

// user32 is loaded in every process that has windows, and the library is one: no reference is taken.
FARPROC user32_function(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? GetProcAddress(user32, name) : nullptr;
}

HANDLE WINAPI register_suspend_resume(HANDLE recipient, DWORD flags) {
    // Looked up at each call: it is made once per start of the component.
    const auto function = reinterpret_cast<register_function>(
        reinterpret_cast<void*>(user32_function("RegisterSuspendResumeNotification")));
    if (!function) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    return function(recipient, flags);
}

BOOL WINAPI unregister_suspend_resume(HANDLE registration) {
    const auto function = reinterpret_cast<unregister_function>(
        reinterpret_cast<void*>(user32_function("UnregisterSuspendResumeNotification")));
    if (!function) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    return function(registration);
}

}  // namespace

const win32_calls system_win32 = {
    ::CreateFileW,
    ::CloseHandle,
    ::GetFileType,
    ::GetCommState,
    ::SetCommState,
    ::GetCommTimeouts,
    ::SetCommTimeouts,
    ::SetupComm,
    ::GetDefaultCommConfigW,
    ::SetCommConfig,
    ::ClearCommError,
    ::ReadFile,
    ::WriteFile,
    ::GetOverlappedResult,
    ::CancelIoEx,
    ::CreateThread,
    ::PostMessageW,
    register_suspend_resume,
    unregister_suspend_resume,
    ::SetTimer,
    ::RegisterDeviceNotificationW,
    ::UnregisterDeviceNotification,
};

win32_calls g_win32 = system_win32;
