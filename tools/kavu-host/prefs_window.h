// The preferences window: a top-level window that hosts the component's page, as the player's
// preferences dialog does. Closing the window destroys the page with it.
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

namespace kavu_host {

class prefs_window {
public:
    prefs_window(HINSTANCE instance, preferences_page* page) : instance_(instance), page_service_(page) {}
    prefs_window(const prefs_window&) = delete;
    prefs_window& operator=(const prefs_window&) = delete;
    ~prefs_window() { close(); }

    // Creates and shows the window with the page in it. False when there is no page service, or the
    // window or the page could not be created (the window is then not left behind).
    bool open();
    void close();

    bool is_open() const { return frame_ != nullptr; }
    // The page's dialog window, null while closed.
    HWND page() const { return page_; }

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HINSTANCE instance_;
    preferences_page* page_service_;
    HWND frame_ = nullptr;
    HWND page_ = nullptr;
};

}  // namespace kavu_host
