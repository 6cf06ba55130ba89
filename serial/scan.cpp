#include "serial/scan.h"

#include "serial/threads.h"
#include "serial/win32_calls.h"

#include <cwchar>
#include <memory>
#include <new>

using kavu_serial::exclusive;
using kavu_serial::start_module_thread;

namespace {

constexpr DWORD late_answer_retry_ms = 100;

}  // namespace

// Shared by the scan object and its threads: the last of them to let go frees it, so a scan that was
// stopped (or went with the library) never leaves a probe that still runs with freed memory.
struct CSerialScan::Scan {
    struct Device {
        Scan* scan = nullptr;
        size_t index = 0;
        wchar_t path[CSerial::MaxDevicePath];
        HMODULE module = nullptr;  // the thread's reference, which keeps this code loaded while it runs
        bool answered = false;     // under lock
        CSerial::EPort port = CSerial::EPortUnknownError;
    };

    static DWORD WINAPI Main(void* parameter);
    // False when the answer's post was refused: PostLate is then tried again.
    bool Record(Device& device, CSerial::EPort port);
    bool PostLate(const Device& device);
    bool PostLocked(const Device& device);
    void Release() {
        if (InterlockedDecrement(&references) == 0) delete this;
    }

    LONG references = 1;  // the scan object's; each thread adds its own
    SRWLOCK lock = SRWLOCK_INIT;
    bool waited = false;     // under lock: the answers from now on are posted
    bool stopped = false;    // under lock: nothing is posted once it is set
    size_t unanswered = 0;   // under lock
    CSerial::Handle all_answered;  // manual-reset
    HWND window = nullptr;
    UINT message = 0;
    Probe probe = nullptr;
    std::unique_ptr<Device[]> devices;
    size_t count = 0;
};

DWORD WINAPI CSerialScan::Scan::Main(void* parameter) {
    Device* device = static_cast<Device*>(parameter);
    Scan* scan = device->scan;
    const HMODULE module = device->module;
    // A late answer that the window's queue refused (a full queue) is tried again until it is
    // taken, the scan stops or the window is gone: the page must still show the port.
    for (bool done = scan->Record(*device, scan->probe(device->path)); !done; done = scan->PostLate(*device))
        Sleep(late_answer_retry_ms);
    scan->Release();
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(module, 0);
}

// Recorded and posted under the lock under which Wait takes the answers, so that each is reported
// once: by Wait, or posted after it.
bool CSerialScan::Scan::Record(Device& device, CSerial::EPort port) {
    exclusive guard(lock);
    device.answered = true;
    device.port = port;
    if (--unanswered == 0) SetEvent(all_answered.get());
    return PostLocked(device);
}

bool CSerialScan::Scan::PostLate(const Device& device) {
    exclusive guard(lock);
    return PostLocked(device);
}

// Only answers that come after the wait are posted; true once nothing is left to post (a window that
// is gone has nobody left to tell).
bool CSerialScan::Scan::PostLocked(const Device& device) {
    if (!waited || stopped || !window) return true;
    return g_win32.PostMessageW(window, message, static_cast<WPARAM>(device.index), static_cast<LPARAM>(device.port)) ||
           !IsWindow(window);
}

bool CSerialScan::Start(const wchar_t* const* devices, size_t count, HWND window, UINT message, Probe probe) {
    Stop();
    if (count > MaxDevices || (count != 0 && !devices)) return false;
    std::unique_ptr<Scan> scan(new (std::nothrow) Scan);
    if (!scan) return false;
    if (count != 0) {
        scan->devices.reset(new (std::nothrow) Scan::Device[count]);
        if (!scan->devices) return false;
    }
    scan->all_answered.reset(CreateEventW(nullptr, TRUE, count == 0, nullptr));
    if (!scan->all_answered) return false;
    scan->window = window;
    scan->message = message;
    scan->probe = probe ? probe : &CSerial::CheckPort;
    scan->count = count;
    scan->unanswered = count;

    // The scan object's reference keeps the scan alive while the threads start.
    Scan* shared = scan.release();
    scan_ = shared;
    for (size_t i = 0; i < count; ++i) {
        Scan::Device& device = shared->devices[i];
        device.scan = shared;
        device.index = i;
        if (devices[i] && std::wcslen(devices[i]) < CSerial::MaxDevicePath) {
            std::wcscpy(device.path, devices[i]);
            InterlockedIncrement(&shared->references);
            HANDLE thread = start_module_thread(&Scan::Main, &device, &device.module, nullptr);
            if (thread) {
                g_win32.CloseHandle(thread);
                continue;
            }
            shared->Release();  // never the last: the scan object's is held
        }
        shared->Record(device, CSerial::EPortUnknownError);
    }
    return true;
}

bool CSerialScan::Wait(DWORD timeout_ms, Answer* answers) {
    Scan* scan = scan_;
    if (!scan || !answers) return false;
    {
        exclusive guard(scan->lock);
        if (scan->waited) return false;
    }
    WaitForSingleObject(scan->all_answered.get(), timeout_ms);
    // What has come by now is reported here, and only what comes after is posted: both under the lock
    // under which each answer is recorded.
    exclusive guard(scan->lock);
    scan->waited = true;
    for (size_t i = 0; i < scan->count; ++i) {
        answers[i].answered = scan->devices[i].answered;
        answers[i].port = scan->devices[i].port;
    }
    return scan->unanswered == 0;
}

void CSerialScan::Stop() {
    Scan* scan = scan_;
    if (!scan) return;
    scan_ = nullptr;
    {
        exclusive guard(scan->lock);
        scan->stopped = true;
    }
    scan->Release();
}

CSerialScan::~CSerialScan() {
    Scan* scan = scan_;
    if (!scan) return;
    scan_ = nullptr;
    scan->stopped = true;
    scan->Release();
}
