// Hosts the preferences page in a window of its own, for docs/make-pictures.sh to photograph.
//
//   kavu_page_picture disabled    the page as it opens with the receiver disabled
//   kavu_page_picture learning    the receiver enabled and the "Play" learn button pressed
//
// Once the page is painted it prints "ready X Y WIDTH HEIGHT" (the window on the screen) and waits for
// a line on its standard input before it exits. No port is opened: the enabled state is set in the
// settings, not by clicking "Enabled", so nothing is written to any serial device of the machine.
#include "component/module.h"
#include "host/service_impl.h"
#include "prefs/kavu_config.h"
#include "prefs/resource.h"
#include "settings/settings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr wchar_t window_class[] = L"kavu_page_picture";

std::wstring dll_path() {
    std::wstring path = L"Z:";
    for (const char* p = KAVU_DLL_PATH; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI wait_for_input(void* thread) {
    char line[64];
    DWORD read = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &read, nullptr);
    PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(thread)), WM_QUIT, 0, 0);
    return 0;
}

void pump(DWORD ms) {
    const DWORD start = GetTickCount();
    MSG msg;
    while (GetTickCount() - start < ms) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool learning = argc > 1 && std::strcmp(argv[1], "learning") == 0;
    g_module_instance = LoadLibraryExW(dll_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!g_module_instance) {
        std::fprintf(stderr, "cannot load the resources of %s (error %lu)\n", KAVU_DLL_PATH, GetLastError());
        return 1;
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = window_class;
    RegisterClassW(&wc);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    HWND frame = CreateWindowExW(0, window_class, L"Preferences: kavu", style, 40, 40, 400, 400, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    if (!frame) {
        std::fprintf(stderr, "cannot create a window (error %lu); is there a display?\n", GetLastError());
        return 1;
    }

    static service_impl_single_t<kavu_config> page_service;
    if (learning) {
        cfg_enabled = true;
    }
    HWND page = page_service.create(frame);
    if (!page) {
        std::fprintf(stderr, "cannot create the page (error %lu)\n", GetLastError());
        return 1;
    }
    // The frame's client area is exactly the page.
    RECT page_rect;
    GetWindowRect(page, &page_rect);
    RECT frame_rect = {0, 0, page_rect.right - page_rect.left, page_rect.bottom - page_rect.top};
    AdjustWindowRectEx(&frame_rect, style, FALSE, 0);
    SetWindowPos(frame, nullptr, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(frame, SW_SHOW);
    ShowWindow(page, SW_SHOW);
    if (learning) SendMessageW(GetDlgItem(page, IDC_LEARN_PLAY), BM_CLICK, 0, 0);
    UpdateWindow(frame);
    pump(1500);

    RECT shown;
    GetWindowRect(frame, &shown);
    std::printf("ready %ld %ld %ld %ld\n", shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top);
    std::fflush(stdout);

    HANDLE waiter = CreateThread(nullptr, 0, wait_for_input, reinterpret_cast<void*>(static_cast<UINT_PTR>(GetCurrentThreadId())), 0, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (waiter) CloseHandle(waiter);
    DestroyWindow(frame);
    return 0;
}
