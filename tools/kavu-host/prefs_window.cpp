#include "prefs_window.h"

#include "host_services.h"

namespace kavu_host {

namespace {
constexpr wchar_t frame_class[] = L"kavuhostprefs";
}  // namespace

bool prefs_window::open() {
    if (frame_) return true;
    if (!page_service_) return false;

    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = instance_;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        window_class.lpszClassName = frame_class;
        if (!RegisterClassExW(&window_class)) return false;
        registered = true;
    }

    frame_ = CreateWindowExW(0, frame_class, L"kavu-host: Preferences - kavu", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 480, 560, nullptr, nullptr, instance_, this);
    if (!frame_) return false;

    page_ = page_service_->create(frame_);
    if (!page_) {
        DestroyWindow(frame_);
        return false;
    }
    // The page comes hidden; the frame fits around it and then both are shown, which is when the
    // page brings its controls in line with the settings.
    RECT page_rect{};
    GetWindowRect(page_, &page_rect);
    RECT frame_rect = {0, 0, page_rect.right - page_rect.left, page_rect.bottom - page_rect.top};
    AdjustWindowRectEx(&frame_rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(frame_, nullptr, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(page_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(frame_, SW_SHOW);
    ShowWindow(page_, SW_SHOW);
    UpdateWindow(frame_);
    return true;
}

void prefs_window::close() {
    if (frame_) DestroyWindow(frame_);  // WM_NCDESTROY clears the handles
}

LRESULT CALLBACK prefs_window::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<prefs_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        if (self) {
            const bool had_page = self->page_ != nullptr;
            self->frame_ = nullptr;
            self->page_ = nullptr;
            if (had_page) say("kavu-host: preferences closed");
        }
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kavu_host
