// window-churn: makes and destroys windows as fast as it can, as the programs that run beside a test
// do, until told to stop.
//
//     window-churn.exe READY_EVENT STOP_EVENT
//
// Each round makes eight message-only and eight top-level windows of its own class and destroys them.
// It sets the named event READY_EVENT once the first round is done and ends when STOP_EVENT is set
// (or after 60 s, should the test that started it be gone).
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-churn.exe READY_EVENT STOP_EVENT\n");
        return 2;
    }
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    const HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!ready || !stop) {
        std::fprintf(stderr, "window-churn: cannot open the events (error %lu)\n", GetLastError());
        return 1;
    }
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"kavuchurn";
    if (!RegisterClassW(&window_class)) return 1;
    const DWORD start = GetTickCount();
    for (bool first = true; WaitForSingleObject(stop, 0) == WAIT_TIMEOUT && GetTickCount() - start < 60000; first = false) {
        HWND windows[16];
        for (int i = 0; i < 16; ++i)
            windows[i] = CreateWindowExW(0, L"kavuchurn", L"churn", 0, 0, 0, 0, 0, i < 8 ? HWND_MESSAGE : nullptr, nullptr,
                                         nullptr, nullptr);
        for (HWND w : windows) DestroyWindow(w);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        if (first) SetEvent(ready);
    }
    CloseHandle(ready);
    CloseHandle(stop);
    return 0;
}
