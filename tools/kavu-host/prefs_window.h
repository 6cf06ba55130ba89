// The preferences window: a top-level window that hosts the component's page, as the player's
// preferences dialog does. Closing the window destroys the page with it.
//
// As the player does, it opens the page through the page interface v3 when the page answers it
// (instantiate, with the host's callback; the instance is released once its window is gone), and
// otherwise through the first one (create), as a 0.9-series player does.
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

#include <string>

namespace kavu_host {

class prefs_window {
public:
    // page_v3 is null to take the first interface's path.
    prefs_window(HINSTANCE instance, preferences_page* page, preferences_page_v3* page_v3)
        : instance_(instance), page_service_(page), page_v3_(page_v3) {}
    prefs_window(const prefs_window&) = delete;
    prefs_window& operator=(const prefs_window&) = delete;
    ~prefs_window() { close(); }

    // Creates and shows the window with the page in it. False when there is no page service, or the
    // window or the page could not be created (the window is then not left behind).
    bool open();
    void close();
    // The page's reset: v3 through the instance, which shows the defaults itself; v1 through the page,
    // which the host then creates again, as a 0.9-series player does. False while closed.
    bool reset_page();
    // Opens the page's help address in the system's browser (under Wine through winebrowser, which
    // hands it to the Linux desktop's), as the player's help button does; says what it did.
    bool open_help();

    bool is_open() const { return frame_ != nullptr; }
    bool uses_v3() const { return page_v3_ != nullptr; }
    // The page's dialog window, null while closed.
    HWND page() const { return page_; }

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

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static constexpr int help_button_id = 100;
    static constexpr int help_strip_height = 36;
    HWND create_page();

    HINSTANCE instance_;
    preferences_page* page_service_;
    preferences_page_v3* page_v3_;
    callback callback_{*this};
    service_ptr_t<preferences_page_instance> page_instance_;
    HWND frame_ = nullptr;
    HWND page_ = nullptr;
};

// The state flags in words, e.g. "resettable, dark mode supported"; "none" for 0.
std::string page_state_text(t_uint32 state);

}  // namespace kavu_host
