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

    // Titled by the page's own name, as the player's tree names it: "kavu", or "Buttons" (--buttons).
    std::wstring title = L"kavu-host: Preferences - ";
    for (const char* name = page_service_->get_name(); name && *name; ++name) title += static_cast<wchar_t>(static_cast<unsigned char>(*name));
    frame_ = CreateWindowExW(0, frame_class, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 480, 560, nullptr, nullptr, instance_, this);
    if (!frame_) return false;

    page_ = create_page();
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

HWND prefs_window::create_page() {
    if (!page_v3_) return page_service_->create(frame_);
    preferences_page_instance* made = nullptr;
    callback_for_instantiate argument(&callback_);
    page_v3_->instantiate(&made, frame_, argument.get());
    page_instance_.attach(made);
    if (!page_instance_) return nullptr;
    say("kavu-host: page instance made (page interface v3); state: " + page_state_text(page_instance_->get_state()));
    return page_instance_->get_wnd();
}

void prefs_window::close() {
    if (frame_) DestroyWindow(frame_);  // WM_NCDESTROY clears the handles
    // A page without a window: its instance goes at once.
    page_instance_.release();
}

bool prefs_window::reset_page() {
    if (!frame_) return false;
    if (page_instance_) {
        page_instance_->reset();
        return true;
    }
    page_service_->reset();
    close();
    return open();
}

bool prefs_window::callback::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own(this, class_guid, out, guid);
}

void prefs_window::callback::on_state_changed() {
    if (owner_.page_instance_)
        say("kavu-host: the page's state changed: " + page_state_text(owner_.page_instance_->get_state()));
}

std::string page_state_text(t_uint32 state) {
    static const struct {
        t_uint32 flag;
        const char* name;
    } names[] = {
        {preferences_page_instance::state_changed, "changed"},
        {preferences_page_instance::state_needs_restart, "needs restart"},
        {preferences_page_instance::state_needs_restart_playback, "needs restart of playback"},
        {preferences_page_instance::state_resettable, "resettable"},
        {preferences_page_instance::state_busy, "busy"},
        {preferences_page_instance::state_dark_mode_supported, "dark mode supported"},
    };
    std::string text;
    for (const auto& n : names)
        if (state & n.flag) text += (text.empty() ? "" : ", ") + std::string(n.name);
    return text.empty() ? "none" : text;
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
            // The player's order: the page's window (a child, destroyed by now) first, then the
            // instance that held it.
            self->page_instance_.release();
            if (had_page) say("kavu-host: preferences closed");
        }
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kavu_host
