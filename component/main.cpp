// The library's entry: the export the player calls, the entry object, the service factories,
// the version information and the start and quit notifications.
#include "module/module.h"
#include "host/componentversion.h"
#include "host/console.h"
#include "host/entry.h"
#include "host/host_api.h"
#include "host/initquit.h"
#include "host/preferences_page_factory.h"
#include "prefs/buttons_page.h"
#include "prefs/kavu_config.h"
#include "prefs/receiver_page.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "receiver/receiver_devices.h"
#include "settings/bindings.h"
#include "settings/cfg_var.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"

#include <windows.h>

#include <cstdio>
#include <new>

namespace {

// --- the entry object ----------------------------------------------------------------------------

class kavu_entry : public foobar2000_client {
public:
    t_uint32 client_version() override { return client_version_number; }
    service_factory_base* service_factory_list() override { return service_factory_base::list_head; }
    // No exception of the component's may reach the player: its run time is another one, and one that
    // got out would end the player. An abort, a damaged configuration or exhausted memory ends the
    // load here, and exhausted memory the write, before any of it reached the stream; the records
    // read before it keep their effect. An abort of a write is the stream's to raise (see
    // cfg_var::config_write). The player's own exceptions (its stream's) are not caught here, on
    // either architecture: they pass on to the player, which expects them, and this frame holds
    // nothing that they could leak.
    void write_configuration(stream_writer* stream, abort_callback& abort) override {
        try {
            cfg_var::config_write(stream, abort);
        } catch (...) {
        }
    }
    void read_configuration(stream_reader* stream, abort_callback& abort) override {
        try {
            cfg_var::config_read(stream, abort);
        } catch (...) {
        }
    }
    void set_library_path(const char* path, const char* file_name) override {
        ::set_library_path(path, file_name);
    }
    void set_services_available(bool available) override { host_log::set_services_available(available); }
    bool is_debug_build() override { return false; }
};

kavu_entry g_entry;

// --- the receiver, brought up by the start notification ------------------------------------------

constexpr wchar_t receiver_class_name[] = L"kavuwndclass";
constexpr wchar_t receiver_window_title[] = L"kavuwnd";
constexpr std::size_t error_line_chars = 255;

void print_error_with_code(const char* format, DWORD code) {
    char line[error_line_chars];
    std::snprintf(line, sizeof line, format, static_cast<int>(code));
    host_log::error(line);
}

// The class as this library registered it; one of the same name with another procedure is not ours.
bool receiver_class_registered() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    return GetClassInfoExW(g_module_instance, receiver_class_name, &existing) &&
           existing.lpfnWndProc == receiver_window_proc;
}

// The hidden receiver window lives until the process ends (or until a host that unloads the library
// destroys it first): its class is registered once and the window is made once, and a later start
// reuses both. While it exists it holds a reference to the library, so its procedure can never be
// called in a library that is gone.
void make_receiver_window() {
    if (g_receiver_window && IsWindow(g_receiver_window)) return;

    if (!receiver_class_registered()) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = receiver_window_proc;
        window_class.hInstance = g_module_instance;
        window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        window_class.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(5);
        window_class.lpszClassName = receiver_class_name;
        if (RegisterClassExW(&window_class) == 0)
            print_error_with_code("foo_kavu: can't register wndclass (%d)", GetLastError());
    }

    // A message-only window: it only receives the port notifications.
    g_receiver_window = CreateWindowExW(WS_EX_CLIENTEDGE, receiver_class_name, receiver_window_title,
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 240, 120,
                                        HWND_MESSAGE, nullptr, g_module_instance, nullptr);
    if (!g_receiver_window) {
        print_error_with_code("foo_kavu: can't create wnd (%d)", GetLastError());
        return;
    }
    hold_library_for_receiver_window();
}

// Creating it sets up the receiver window and opens the port when enabled; deleting it closes the port.
class kavu_receiver {
public:
    kavu_receiver() {
        make_receiver_window();
        start_power_watch();
        start_device_watch();
        if (cfg_enabled) open_port();
    }
    // The window and its class stay.
    ~kavu_receiver() {
        stop_power_watch();
        stop_device_watch();
        close_port();
    }

    kavu_receiver(const kavu_receiver&) = delete;
    kavu_receiver& operator=(const kavu_receiver&) = delete;
};
// cbSize must be the size Windows expects of the architecture: 48 bytes on x86, 80 on x64.
#ifdef _WIN64
static_assert(sizeof(WNDCLASSEXW) == 80, "the window class structure of a 64-bit build");
#else
static_assert(sizeof(WNDCLASSEXW) == 48, "the window class structure of a 32-bit build");
#endif

// Deleted by the quit notification only, never by the library's unload: that runs under the loader
// lock, where closing a port must not wait for anything. The port object's own destruction closes a
// port that is still open then, without waiting.
kavu_receiver* g_receiver = nullptr;

}  // namespace

// --- the services --------------------------------------------------------------------------------

class componentversion_impl_simple : public componentversion {
public:
    componentversion_impl_simple(const char* name, const char* version, const char* about)
        : name_(name), version_(version), about_(about) {}

    void get_file_name(string_base& out) override { set(out, library_file_name()); }
    void get_component_name(string_base& out) override { set(out, name_); }
    void get_component_version(string_base& out) override { set(out, version_); }
    void get_about_message(string_base& out) override { set(out, about_); }

private:
    static void set(string_base& out, const char* text) { out.set_string(text ? text : "", text_whole); }

    const char* name_;
    const char* version_;
    const char* about_;
};

class componentversion_impl_simple_factory : public service_factory_single_transparent_t<componentversion_impl_simple> {
public:
    using service_factory_single_transparent_t<componentversion_impl_simple>::service_factory_single_transparent_t;
};

// Both are entries that the player calls: nothing of the component's own may leave them (see
// host/service.h).
class kavu_initquit : public initquit {
public:
    void on_init() override {
        try {
            report_unreadable_bindings();
            report_unreadable_receiver();
            if (g_receiver) return;  // started already
            // Stored only once it is fully constructed, as the port open may take a while.
            g_receiver = new (std::nothrow) kavu_receiver;
        } catch (...) {
        }
    }
    // Without a start, or a second time, there is nothing to close.
    void on_quit() override {
        try {
            kavu_receiver* receiver = g_receiver;
            g_receiver = nullptr;
            delete receiver;
        } catch (...) {
        }
    }
};

namespace {

constexpr char component_name[] = "kavu Infrared Remote Control";
constexpr char component_version[] = "0.1.2";
constexpr char component_about[] =
    "kavu Infrared Remote Control\n"
    "foo_kavu project\n"
    "\n"
    "Copyright (c) 2026 the foo_kavu developers";

// Linked in at the head of the list in this order, so the player walks version information, start and
// quit, the preferences page, then the Buttons and the Receiver pages.
preferences_page_factory_t<receiver_page> g_receiver_page_factory;
preferences_page_factory_t<buttons_page> g_buttons_page_factory;
preferences_page_factory_t<kavu_config> g_preferences_page_factory;
initquit_factory_t<kavu_initquit> g_initquit_factory;
componentversion_impl_simple_factory g_componentversion_factory(component_name, component_version, component_about);

}  // namespace

extern "C" __declspec(dllexport) foobar2000_client* foobar2000_get_interface(foobar2000_api* api, HINSTANCE instance) {
    g_foobar2000_api = api;
    g_module_instance = instance;
    return &g_entry;
}

// Nothing but kernel32 under the loader lock. The power watch needs nothing at the unload: it is given
// back at the quit, or with the receiver window, which holds the library until it is destroyed.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
