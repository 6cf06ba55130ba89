#include "serial/probe.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

#include <cwchar>
#include <memory>
#include <new>

using kavu_serial::exclusive;
using kavu_serial::start_module_thread;

struct CSerialProbe::Watch {
    static DWORD WINAPI Main(void* parameter);
    void Run();
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }

    LONG references = 2;  // the probe object's and the thread's
    SRWLOCK lock = SRWLOCK_INIT;
    bool stopped = false;  // under lock: nothing is posted once it is set
    CSerial::Handle stop_event;
    wchar_t device[CSerial::MaxDevicePath];
    HWND window = nullptr;
    UINT message = 0;
    LPARAM lparam = 0;
    DWORD first_delay_ms = 0;
    DWORD interval_ms = 0;
    Probe probe = nullptr;
    HMODULE module = nullptr;
};

DWORD WINAPI CSerialProbe::Watch::Main(void* parameter) {
    Watch* watch = static_cast<Watch*>(parameter);
    const HMODULE module = watch->module;
    watch->Run();
    watch->Release();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

void CSerialProbe::Watch::Run() {
    DWORD wait_ms = first_delay_ms;
    WPARAM failed_posts = 0;
    for (;;) {
        if (WaitForSingleObject(stop_event.get(), wait_ms) != WAIT_TIMEOUT) return;
        const bool available = probe(device) == CSerial::EPortAvailable;
        exclusive guard(lock);
        if (stopped) return;
        if (available) {
            // A message that cannot be posted (a full queue) would leave the owner waiting for
            // good: tried again at the next turn, and the owner is told how often it failed. A
            // window that is gone has nobody left to tell.
            if (g_win32.PostMessageW(window, message, failed_posts, lparam)) return;
            if (!IsWindow(window)) return;
            ++failed_posts;
        }
        wait_ms = interval_ms;
    }
}

bool CSerialProbe::Start(const wchar_t* device, HWND window, UINT message, LPARAM lparam, DWORD first_delay_ms,
                         DWORD interval_ms, Probe probe) {
    Stop();
    std::unique_ptr<Watch> watch(new (std::nothrow) Watch);
    if (!watch || !device || std::wcslen(device) >= CSerial::MaxDevicePath) return false;
    std::wcscpy(watch->device, device);
    watch->window = window;
    watch->message = message;
    watch->lparam = lparam;
    watch->first_delay_ms = first_delay_ms;
    watch->interval_ms = interval_ms;
    watch->probe = probe ? probe : &CSerial::CheckPort;
    watch->stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch->stop_event) return false;
    HANDLE thread = start_module_thread(&Watch::Main, watch.get(), &watch->module, nullptr);
    if (!thread) return false;
    g_win32.CloseHandle(thread);
    watch_ = watch.release();
    return true;
}

void CSerialProbe::Stop() {
    Watch* watch = watch_;
    if (!watch) return;
    watch_ = nullptr;
    {
        exclusive guard(watch->lock);
        watch->stopped = true;
    }
    SetEvent(watch->stop_event.get());
    watch->Release();
}

CSerialProbe::~CSerialProbe() {
    Watch* watch = watch_;
    if (!watch) return;
    watch_ = nullptr;
    watch->stopped = true;
    SetEvent(watch->stop_event.get());
    watch->Release();
}

