#include "prefs_window.h"

#include "error_text.h"
#include "host_services.h"

#include <shellapi.h>

#include <memory>

namespace kavu_host {

namespace {
constexpr wchar_t frame_class[] = L"kavuhostprefs";
// The two builds' windows say which is which and sit side by side, since a user may run both.
constexpr bool wide_build = sizeof(void*) == 8;
constexpr const wchar_t* frame_title_prefix = wide_build ? L"kavu-host (64-bit): Preferences - " : L"kavu-host (32-bit): Preferences - ";
constexpr int frame_left = wide_build ? 600 : 60;
constexpr int frame_top = 60;
// A process handle pair, closed when done.
struct started_process {
    PROCESS_INFORMATION info{};
    ~started_process() {
        if (info.hThread) CloseHandle(info.hThread);
        if (info.hProcess) CloseHandle(info.hProcess);
    }
};

// winebrowser hands the address on and ends at once; it ends with a failure when no browser is set
// up. One still running after the wait is taken as a browser found.
constexpr DWORD browser_wait_ms = 10000;

bool browser_took(const wchar_t* address) {
    std::wstring command = L"winebrowser.exe \"" + std::wstring(address) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_process browser;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &browser.info))
        return false;
    if (WaitForSingleObject(browser.info.hProcess, browser_wait_ms) != WAIT_OBJECT_0) return true;
    DWORD code = 0;
    return GetExitCodeProcess(browser.info.hProcess, &code) && code == 0;
}

}  // namespace

int prefs_window::find_page(const std::string& name) const {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (lstrcmpiA(pages_[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

// Keeps the reason with the system's error of the call that just failed; returns false.
bool prefs_window::failed(const char* what) {
    const DWORD error = GetLastError();
    failure_ = what;
    if (error) failure_ += ": " + system_message(error);
    return false;
}

bool prefs_window::open() {
    failure_.clear();
    if (frame_) return true;
    if (pages_.empty() || !pages_[current_].page) {
        failure_ = "the component has no page";
        return false;
    }

    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = instance_;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        window_class.lpszClassName = frame_class;
        if (!RegisterClassExW(&window_class)) return failed("the frame's window class could not be registered");
        registered = true;
    }

    frame_ = CreateWindowExW(0, frame_class, L"", WS_OVERLAPPEDWINDOW, frame_left, frame_top, 600, 560, nullptr, nullptr,
                             instance_, this);
    if (!frame_) return failed("the frame window could not be made");
    // Beside the page, as in the player's preferences: the pages' list on its left, each page indented
    // under its parent, and a Help button below it.
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, gap, gap,
                            list_width, 200, frame_, reinterpret_cast<HMENU>(page_list_id), instance_, nullptr);
    for (const prefs_page& p : pages_) {
        std::wstring entry(static_cast<std::size_t>(p.depth) * 4, L' ');
        for (char c : p.name) entry += static_cast<wchar_t>(static_cast<unsigned char>(c));
        SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
    SendMessageW(list_, LB_SETCURSEL, current_, 0);
    help_ = CreateWindowExW(0, L"BUTTON", L"Help", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 80, 24, frame_,
                            reinterpret_cast<HMENU>(help_button_id), instance_, nullptr);
    set_title();

    SetLastError(0);
    page_ = create_page();
    if (!page_) {
        failed("the page's dialog could not be made");
        DestroyWindow(frame_);
        return false;
    }
    // The page comes hidden; the frame fits around it and then both are shown, which is when the
    // page brings its controls in line with the settings.
    layout();
    ShowWindow(frame_, SW_SHOW);
    ShowWindow(page_, SW_SHOW);
    UpdateWindow(frame_);
    return true;
}

void prefs_window::layout() {
    RECT page_rect{};
    GetWindowRect(page_, &page_rect);
    const int page_width = page_rect.right - page_rect.left, page_height = page_rect.bottom - page_rect.top;
    const int page_left = list_width + 2 * gap;
    const WPARAM font = static_cast<WPARAM>(SendMessageW(page_, WM_GETFONT, 0, 0));
    SetWindowPos(page_, nullptr, page_left, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (list_) {
        SendMessageW(list_, WM_SETFONT, font, FALSE);
        MoveWindow(list_, gap, gap, list_width, page_height + help_strip_height - 2 * gap, TRUE);
    }
    if (help_) {
        SendMessageW(help_, WM_SETFONT, font, FALSE);
        MoveWindow(help_, page_left + page_width - 90, page_height + 6, 80, 24, TRUE);
    }
    RECT frame_rect = {0, 0, page_left + page_width, page_height + help_strip_height};
    AdjustWindowRectEx(&frame_rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(frame_, nullptr, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}

// Titled by the open page's own name, as the player's tree names it: "kavu" or "Buttons".
void prefs_window::set_title() {
    std::wstring title = frame_title_prefix;
    for (char c : pages_[current_].name) title += static_cast<wchar_t>(static_cast<unsigned char>(c));
    SetWindowTextW(frame_, title.c_str());
}

HWND prefs_window::create_page() {
    const prefs_page& p = pages_[current_];
    if (!p.page_v3) return p.page->create(frame_);
    preferences_page_instance* made = nullptr;
    callback_for_instantiate argument(&callback_);
    p.page_v3->instantiate(&made, frame_, argument.get());
    page_instance_.attach(made);
    if (!page_instance_) return nullptr;
    say("kavu-host: page " + p.name + ": instance made (page interface v3); state: " +
        page_state_text(page_instance_->get_state()));
    return page_instance_->get_wnd();
}

void prefs_window::destroy_page() {
    const std::string& name = pages_[current_].name;
    std::string said = "kavu-host: page " + name + " closed: its window destroyed";
    if (page_) DestroyWindow(page_);
    page_ = nullptr;
    // The player's order: the window first, then the instance that held it.
    if (preferences_page_instance* instance = page_instance_.detach()) {
        const int left = instance->service_release();
        said += left == 0 ? ", then its instance (released, none left)"
                          : ", then its instance (released; it still counts " + std::to_string(left) + " references)";
    }
    say(said);
}

bool prefs_window::show_page(std::size_t index) {
    failure_.clear();
    if (index >= pages_.size() || !pages_[index].page) {
        failure_ = "the component has no such page";
        return false;
    }
    if (!frame_) {
        current_ = index;
        return open();
    }
    if (index == current_ && page_) return true;
    if (page_ || page_instance_) destroy_page();
    current_ = index;
    SendMessageW(list_, LB_SETCURSEL, current_, 0);
    set_title();
    SetLastError(0);
    page_ = create_page();
    if (!page_) {
        failed("the page's dialog could not be made");
        say("kavu-host: error: the page " + pages_[current_].name + " could not be created (" + failure_ + ")");
        return false;
    }
    layout();
    ShowWindow(page_, SW_SHOW);
    say("kavu-host: page " + pages_[current_].name + " open");
    return true;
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
    pages_[current_].page->reset();
    close();
    return open();
}

bool prefs_window::open_help() {
    host_string address;
    if (pages_.empty() || !pages_[current_].page->get_help_url(address)) {
        say("kavu-host: the page gives no help address (its help page is not installed beside the DLL)");
        return false;
    }
    const std::string text = address.get_ptr();
    say("kavu-host: opening the page's help, " + text + ", in the system's browser");
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::unique_ptr<wchar_t[]> wide(length > 0 ? new wchar_t[static_cast<std::size_t>(length)] : nullptr);
    if (!wide || !MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.get(), length)) return false;
    // Wine's own handler of a .html file is its built-in browser, which needs Gecko; winebrowser
    // gives the address to the desktop's browser instead, and ends with a failure when it finds none.
    if (under_wine() ? !browser_took(wide.get()) : reinterpret_cast<INT_PTR>(ShellExecuteW(
                                                         nullptr, L"open", wide.get(), nullptr, nullptr, SW_SHOWNORMAL)) <= 32) {
        say("kavu-host: no browser found; the help page is " + text);
        return false;
    }
    return true;
}

bool prefs_window::callback::service_query(service_ptr_t<service_base>& out, const GUID& guid) {
    return service_query_own(this, class_guid, out, guid);
}

void prefs_window::callback::on_state_changed() {
    // The instance is attached only after instantiate returns, so a notification during that call
    // finds it empty and is ignored.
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
    // Flags are joined in table order: changed plus resettable gives "changed, resettable". Bits
    // not in the table are dropped, so zero or only unknown bits give "none".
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
    case WM_COMMAND:
        if (self && LOWORD(wparam) == help_button_id && HIWORD(wparam) == BN_CLICKED) {
            self->open_help();
            return 0;
        }
        // A page chosen in the list, as a click on it in the player's tree.
        if (self && LOWORD(wparam) == page_list_id && HIWORD(wparam) == LBN_SELCHANGE) {
            const LRESULT chosen = SendMessageW(self->list_, LB_GETCURSEL, 0, 0);
            if (chosen >= 0) self->show_page(static_cast<std::size_t>(chosen));
            return 0;
        }
        break;
    case WM_NCDESTROY:
        if (self) {
            const bool had_page = self->page_ != nullptr;
            self->frame_ = nullptr;
            self->page_ = nullptr;
            self->list_ = nullptr;
            self->help_ = nullptr;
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
