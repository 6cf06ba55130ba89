// What the component's preferences pages share: the page interfaces (v1 create, v2/v3 instantiate),
// their names and GUIDs, reset and help, the instance that the player holds, and the player's dark
// mode. A page gives its dialog and what its reset does; its own file holds only its controls.
#pragma once
#include "host/preferences_page.h"

#include <windows.h>

// Told when its page dialog is destroyed, so that it drops the dialog's handle.
class page_window_owner {
public:
    virtual void page_window_destroyed() = 0;

protected:
    ~page_window_owner() = default;
};

// One page. Constant: the factories' pages, made at the library's start, refer to it.
struct page_definition {
    const char* name;
    GUID guid;
    GUID parent_guid;
    double sort_priority;
    WORD dialog;  // the dialog template in the library's resources
    // Before the dialog is made (window classes, seams); may be null.
    void (*before_create)();
    // With the dialog just made, or null when it could not be; may be null.
    void (*created)(HWND dialog);
    // The page's own handling of its dialog's messages. The dialog's shared state is there from
    // WM_INITDIALOG (before the page fills it) to the end of WM_DESTROY (after the page's handling).
    void (*message)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
    // Puts what the page shows back to its defaults.
    void (*reset)();
    // After a reset, on the instance's open dialog; may be null.
    void (*show_reset)(HWND dialog);
};

class page_scaffold : public preferences_page_v3 {
public:
    explicit constexpr page_scaffold(const page_definition& page) : page_(page) {}

    HWND create(HWND parent) override;
    const char* get_name() override;
    GUID* get_guid(GUID* out) override;
    GUID* get_parent_guid(GUID* out) override;
    bool reset_query() override;
    void reset() override;
    bool get_help_url(string_base& out) override;
    double get_sort_priority() override;
    preferences_page_instance** instantiate(preferences_page_instance** result, HWND parent,
                                            preferences_page_callback_arg callback) override;

protected:
    ~page_scaffold() = default;

private:
    const page_definition& page_;
};

// Makes a page's dialog on parent, hidden; the page fills it at WM_INITDIALOG. In a player that offers
// its dark mode, the dialog and its controls are added to an automatic object of it, which the dialog
// releases when it goes. owner, unless null, hears of the dialog's destruction until
// forget_page_window_owner. Null when the dialog could not be made.
HWND create_page_dialog(const page_definition& page, HWND parent, page_window_owner* owner);
void forget_page_window_owner(HWND dialog);
// Whether dialog is a page's dialog between its WM_INITDIALOG and its WM_DESTROY.
bool is_live_page_dialog(HWND dialog);
