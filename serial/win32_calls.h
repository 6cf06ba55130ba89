// The Win32 calls that the serial services make on a device, for their threads and for their posts,
// and the system's suspend and resume notification, all through one table.
//
// The table holds the system's own functions, so the component pays one indirect call per call and
// nothing else. A test may replace an entry: to make one call fail as a Windows driver fails it, or to
// keep one of the rules of Windows that Wine does not keep (one handle per port, the posted-message
// quota of a thread, a line error that aborts reads until ClearCommError). Every call still reaches
// the system but the one that a test fails on purpose. Entries are replaced only while no port, probe
// or scan is running, and put back the same way.
#pragma once
#include <windows.h>

// DEVICE_NOTIFY_CALLBACK's form of the suspend and resume notification (Windows 8 on): the system
// calls callback(context, PBT_*, nullptr) on a thread of its own.
using suspend_resume_callback = ULONG(CALLBACK*)(void* context, ULONG type, void* setting);
struct suspend_resume_subscription {
    suspend_resume_callback callback;
    void* context;
};
constexpr DWORD device_notify_callback = 2;  // DEVICE_NOTIFY_CALLBACK

struct win32_calls {
    // The device.
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetCommState) GetCommState;
    decltype(&::SetCommState) SetCommState;
    decltype(&::GetCommTimeouts) GetCommTimeouts;
    decltype(&::SetCommTimeouts) SetCommTimeouts;
    decltype(&::SetupComm) SetupComm;
    decltype(&::GetDefaultCommConfigW) GetDefaultCommConfigW;
    decltype(&::SetCommConfig) SetCommConfig;
    decltype(&::ClearCommError) ClearCommError;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    decltype(&::CancelIoEx) CancelIoEx;
    // Threads and posts.
    decltype(&::CreateThread) CreateThread;
    decltype(&::PostMessageW) PostMessageW;
    // user32's RegisterSuspendResumeNotification and its counterpart, looked up at run time so that
    // the library loads where they are missing (Windows 7): there they fail with
    // ERROR_CALL_NOT_IMPLEMENTED. Called with device_notify_callback and a suspend_resume_subscription.
    HANDLE(WINAPI* RegisterSuspendResumeNotification)(HANDLE recipient, DWORD flags);
    BOOL(WINAPI* UnregisterSuspendResumeNotification)(HANDLE registration);
    // The receiver window's own timers, which stand in for a refused post.
    decltype(&::SetTimer) SetTimer;
    // The receiver window's notifications of COM ports that arrive and go.
    decltype(&::RegisterDeviceNotificationW) RegisterDeviceNotificationW;
    decltype(&::UnregisterDeviceNotification) UnregisterDeviceNotification;
};

// The calls in use. Starts as the system's own.
extern win32_calls g_win32;
// The system's own, for putting an entry back.
extern const win32_calls system_win32;
