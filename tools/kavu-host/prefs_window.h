// The preferences window: a top-level window that hosts the component's pages, as the player's
// preferences dialog does. The pages are listed beside one frame, each indented under its parent
// page; one page is open at a time, and choosing another in the list destroys the open page (its
// window, then its instance) and creates the chosen one in the same place. Closing the window
// destroys the open page with it.
//
// As the player does, it opens a page through the page interface v3 when the page answers it
// (instantiate, with the host's callback; the instance is released once its window is gone), and
// otherwise through the first one (create), as a 0.9-series player does.
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kavu_host {

// One page of the component, as the list shows it.
struct prefs_page {
    preferences_page* page = nullptr;
    preferences_page_v3* page_v3 = nullptr;  // null to take the first interface's path
    std::string name;                        // the page's own name: "kavu", "Buttons"
    int depth = 0;                           // 0 at the top; 1 for a page under another of the list
};

class prefs_window {
public:
    prefs_window(HINSTANCE instance, std::vector<prefs_page> pages, std::size_t first)
        : instance_(instance), pages_(std::move(pages)), current_(first < pages_.size() ? first : 0) {}
    prefs_window(const prefs_window&) = delete;
    prefs_window& operator=(const prefs_window&) = delete;
    ~prefs_window() { close(); }

    // Creates and shows the window with the current page in it. False when there is no page, or the
    // window or the page could not be created (the window is then not left behind).
    bool open();
    void close();
    // Makes page `index` the open one, as a choice in the list does; opens the window when it is
    // closed. False when that page could not be created (the window then shows no page).
    bool show_page(std::size_t index);
    // The page's reset: v3 through the instance, which shows the defaults itself; v1 through the page,
    // which the host then creates again, as a 0.9-series player does. False while closed.
    bool reset_page();
    // Opens the page's help address in the system's browser (under Wine through winebrowser, which
    // hands it to the Linux desktop's), as the player's help button does; says what it did.
    bool open_help();

    bool is_open() const { return frame_ != nullptr; }
    bool uses_v3() const { return !pages_.empty() && pages_[current_].page_v3 != nullptr; }
    // The open page's dialog window, null while closed.
    HWND page() const { return page_; }
    const std::vector<prefs_page>& pages() const { return pages_; }
    // The page that is open, or is opened next.
    std::size_t current() const { return current_; }
    // The page of that name (any case, e.g. "buttons"); -1 when none is.
    int find_page(const std::string& name) const;
    // Why the last open or show_page returned false: which window could not be made, and the system's
    // error, e.g. "the frame window could not be made: ... (error 1400)".
    const std::string& failure() const { return failure_; }

private:
    // Told by the page when its state flags change; prints them.
    class callback : public preferences_page_callback {
    public:
        explicit callback(prefs_window& owner) : owner_(owner) {}
        int service_release() override { return 1; }
        int service_add_ref() override { return 1; }
        bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override;
        void on_state_changed() override;

    private:
        prefs_window& owner_;
    };

    bool failed(const char* what);

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static constexpr int help_button_id = 100;
    static constexpr int page_list_id = 101;
    static constexpr int help_strip_height = 36;
    static constexpr int list_width = 110;
    static constexpr int gap = 6;
    HWND create_page();
    // Destroys the open page as the player does: its window, then the instance that held it.
    void destroy_page();
    void set_title();
    // Fits the frame around the open page, with the list on its left and Help below it.
    void layout();

    HINSTANCE instance_;
    std::vector<prefs_page> pages_;
    std::size_t current_;
    callback callback_{*this};
    service_ptr_t<preferences_page_instance> page_instance_;
    std::string failure_;
    HWND frame_ = nullptr;
    HWND list_ = nullptr;
    HWND help_ = nullptr;
    HWND page_ = nullptr;
};

// The state flags in words, e.g. "resettable, dark mode supported"; "none" for 0.
std::string page_state_text(t_uint32 state);

}  // namespace kavu_host
