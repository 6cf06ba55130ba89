// foo_kavu.dll as the player meets it, loaded into the test process with a fake player: the entry
// object, the factory records read field by field as the player reads them, the version information,
// the service queries, the stored configuration and the start and quit notifications.
#include "component_loader.h"
#include "host_process.h"
#include "stored_config.h"
#include "support/win32_faults.h"
#include "support/window_walk.h"

#include <windows.h>
#include <dbt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The class GUIDs of the three services, as the player knows them.
constexpr GUID version_class = {0x10bb3ebd, 0xddf7, 0x4975, {0xa3, 0xcc, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3e}};
constexpr GUID initquit_class = {0x113773c4, 0xb387, 0x4b48, {0x8b, 0xdf, 0xab, 0x58, 0xbc, 0x6c, 0xe5, 0x38}};
constexpr GUID page_class = {0x7255e8d0, 0x3fcf, 0x4781, {0xb9, 0x3b, 0xd0, 0x6c, 0xb8, 0x8d, 0xfa, 0xfa}};
// A class the component does not offer: the player's playback control.
constexpr GUID other_class = {0xbf803668, 0x2977, 0x4c71, {0xb9, 0xab, 0x5c, 0x77, 0xc3, 0x38, 0xc9, 0x70}};

// A port name that no prefix maps (test ports use COM20 to COM250).
const char missing_port[] = "COM251";

std::string text_of(void (componentversion::*get)(string_base&), componentversion* v) {
    test_string out;
    (v->*get)(out);
    return out.text;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

class component_dll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(component.loaded()) << "cannot load " << narrow(kavu_dll_path()); }

    fake_host host;
    loaded_component component{host};
};

// The 64-bit player refuses a component below 80, the 32-bit one below 72.
#ifdef _WIN64
constexpr t_uint32 expected_client_version = 80;
#else
constexpr t_uint32 expected_client_version = 73;
#endif

TEST_F(component_dll, entry_reports_the_client_version_of_its_architecture_and_no_debug_build) {
    EXPECT_EQ(component.entry()->client_version(), expected_client_version);
    EXPECT_FALSE(component.entry()->is_debug_build());
}

// The player reads a factory record's fields directly: after the operation table pointer come the
// link to the next record and the reference to the class GUID.
TEST_F(component_dll, factory_list_runs_version_then_start_and_quit_then_page_then_the_buttons_and_receiver_pages_then_ends) {
    struct raw_record {
        const void* operations;
        const raw_record* next;
        const GUID* class_guid;
    };
    const auto* record = reinterpret_cast<const raw_record*>(component.entry()->service_factory_list());
    std::vector<GUID> order;
    for (int i = 0; record && i < 10; ++i, record = record->next) {
        ASSERT_NE(record->operations, nullptr);
        order.push_back(*record->class_guid);
    }
    EXPECT_EQ(record, nullptr) << "the list does not end after " << order.size() << " records";
    ASSERT_EQ(order.size(), 5u);
    EXPECT_TRUE(guid_equal(order[0], version_class));
    EXPECT_TRUE(guid_equal(order[1], initquit_class));
    EXPECT_TRUE(guid_equal(order[2], page_class));
    EXPECT_TRUE(guid_equal(order[3], page_class)) << "the Buttons page comes after the existing three";
    EXPECT_TRUE(guid_equal(order[4], page_class)) << "the Receiver page comes after the Buttons page";
}

TEST_F(component_dll, each_factory_hands_out_its_one_static_service_and_releases_what_the_reference_held) {
    for (const GUID& c : {version_class, initquit_class, page_class}) {
        service_factory_base* f = component.factory(c);
        ASSERT_NE(f, nullptr);
        service_ptr_t<service_base> first, second;
        first.copy(&host.playback);  // held before: the factory must release it
        ASSERT_EQ(host.playback.references, 1);
        f->instance_create(first);
        f->instance_create(second);
        EXPECT_EQ(host.playback.references, 0);
        ASSERT_NE(first.get(), nullptr);
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(first->service_add_ref(), 1);
        EXPECT_EQ(first->service_release(), 1);
        EXPECT_EQ(first->service_release(), 1);  // a static object: nothing is ever freed
    }
}

TEST_F(component_dll, a_service_answers_a_query_only_for_its_own_class) {
    for (const GUID& own : {version_class, initquit_class, page_class}) {
        service_ptr_t<service_base> handed;
        component.factory(own)->instance_create(handed);
        service_base* service = handed.get();
        for (const GUID& asked : {version_class, initquit_class, page_class, other_class}) {
            service_ptr_t<service_base> out;
            out.copy(&host.playback);
            const bool answered = service->service_query(out, asked);
            if (guid_equal(asked, own)) {
                EXPECT_TRUE(answered);
                EXPECT_EQ(out.get(), service);
                EXPECT_EQ(host.playback.references, 0) << "the reference held before was not released";
            } else {
                EXPECT_FALSE(answered);
                EXPECT_EQ(out.get(), static_cast<service_base*>(&host.playback)) << "a refused query changed the reference";
                EXPECT_EQ(host.playback.references, 1);
            }
        }
    }
}

TEST_F(component_dll, version_information_gives_name_version_about_and_the_file_name_handed_over) {
    componentversion* v = component.version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(text_of(&componentversion::get_component_name, v), "kavu Infrared Remote Control");
    EXPECT_EQ(text_of(&componentversion::get_component_version, v), "0.1.2");
    const std::vector<std::string> about = split_lines(text_of(&componentversion::get_about_message, v));
    ASSERT_EQ(about.size(), 4u) << text_of(&componentversion::get_about_message, v);
    EXPECT_EQ(about[0], "kavu Infrared Remote Control");
    EXPECT_FALSE(about[1].empty());
    EXPECT_EQ(about[2], "");
    EXPECT_FALSE(about[3].empty());

    EXPECT_EQ(text_of(&componentversion::get_file_name, v), "") << "before the library path was handed over";
    // The component keeps copies: the player's texts may go away after the call.
    char path[] = "C:\\Program Files\\foobar2000\\components\\foo_kavu.dll";
    char name[] = "foo_kavu.dll";
    component.entry()->set_library_path(path, name);
    path[0] = name[0] = 'X';
    EXPECT_EQ(text_of(&componentversion::get_file_name, v), "foo_kavu.dll");
}

TEST_F(component_dll, write_configuration_gives_the_fourteen_default_records) {
    test_writer writer;
    test_abort abort;
    component.entry()->write_configuration(&writer, abort);
    EXPECT_EQ(writer.data.size(), 409u);
    bool complete = false;
    const auto records = stored::parse(writer.data, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(records.size(), 14u);
    EXPECT_TRUE(guid_equal(records.front().guid, stored::codes));
    EXPECT_TRUE(guid_equal(records.back().guid, stored::enabled));
}

// The player takes a normal return for a finished save, and an exception thrown in the library
// cannot reach it (another runtime): an abort signalled before the write still hands the stream the
// whole configuration, whose own abort is the player's to raise.
TEST_F(component_dll, write_configuration_under_an_abort_hands_the_stream_the_whole_configuration) {
    class aborting : public abort_callback {
    public:
        bool is_aborting() const override { return true; }
    } abort;
    test_writer writer;
    component.entry()->write_configuration(&writer, abort);
    bool complete = false;
    EXPECT_EQ(stored::parse(writer.data, &complete).size(), 14u);
    EXPECT_TRUE(complete) << writer.data.size() << " bytes written under the abort";
}

TEST_F(component_dll, configuration_read_back_is_written_again) {
    const auto configuration = stored::join({stored::record(stored::port, stored::text("COM7")), stored::record(stored::startupdelay, stored::int32(-3))});
    test_reader reader(configuration);
    test_abort abort;
    component.entry()->read_configuration(&reader, abort);
    EXPECT_FALSE(reader.overrun);
    test_writer writer;
    component.entry()->write_configuration(&writer, abort);
    const auto records = stored::parse(writer.data);
    ASSERT_NE(stored::find(records, stored::port), nullptr);
    EXPECT_EQ(stored::find(records, stored::port)->payload, stored::text("COM7"));
    ASSERT_NE(stored::find(records, stored::startupdelay), nullptr);
    EXPECT_EQ(stored::find(records, stored::startupdelay)->payload, stored::int32(-3));
}

TEST_F(component_dll, start_while_disabled_creates_the_receiver_window_and_prints_nothing) {
    component.start({});
    const HWND window = find_receiver_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), component.module());
    EXPECT_EQ(GetParent(window), nullptr);  // message-only
    EXPECT_THAT(host.lines(), IsEmpty());
    component.quit();
    EXPECT_NE(find_receiver_window(), nullptr) << "the window stays until the process ends";
    EXPECT_THAT(host.lines(), IsEmpty());
}

TEST_F(component_dll, start_with_a_missing_port_reports_the_opening_and_five_errors_and_quit_adds_nothing) {
    component.start(stored::join({stored::record(stored::enabled, {1}), stored::record(stored::port, stored::text(missing_port))}));
    EXPECT_THAT(host.lines(), ElementsAre("foo_kavu: opening port COM251", "Error: foo_kavu: can't open port COM251",
                                          "Error: foo_kavu: there is no port COM251",
                                          "Error: foo_kavu: can't modify port COM251 settings",
                                          "Error: foo_kavu: can't modify port COM251 handshake setting",
                                          "Error: foo_kavu: error while sending initialization string"));
    host.clear_lines();
    component.quit();
    component.quit();  // a second quit does nothing
    EXPECT_THAT(host.lines(), IsEmpty());
}

// A port line is formatted into 255 characters with its terminator: a longer one keeps its first 254.
TEST_F(component_dll, a_port_line_longer_than_its_buffer_is_cut_to_254_characters) {
    const std::string long_name(300, 'P');
    component.start(stored::join({stored::record(stored::enabled, {1}), stored::record(stored::port, stored::text(long_name.c_str()))}));
    const std::vector<std::string>& lines = host.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], ("foo_kavu: opening port " + long_name).substr(0, 254));
    EXPECT_EQ(lines[1], "Error: " + ("foo_kavu: can't open port " + long_name).substr(0, 254));
    EXPECT_EQ(lines[4], "Error: foo_kavu: error while sending initialization string");
}

TEST_F(component_dll, quit_without_start_does_nothing_and_a_later_start_still_works) {
    initquit* notifications = component.start_and_quit();
    ASSERT_NE(notifications, nullptr);
    notifications->on_quit();
    notifications->on_quit();
    EXPECT_EQ(find_receiver_window(), nullptr);
    component.start({});
    EXPECT_NE(find_receiver_window(), nullptr);
    EXPECT_THAT(host.lines(), IsEmpty());
}

TEST_F(component_dll, lines_are_dropped_while_the_player_has_not_declared_its_services_available) {
    component.start(stored::join({stored::record(stored::enabled, {1}), stored::record(stored::port, stored::text(missing_port))}),
                    /*services_available=*/false);
    EXPECT_NE(find_receiver_window(), nullptr);
    EXPECT_THAT(host.lines(), IsEmpty());
}

TEST_F(component_dll, a_window_class_that_cannot_be_registered_is_reported_and_the_window_still_made) {
    // The class exists already (registered here for the library's instance), so registering fails.
    WNDCLASSEXW taken{};
    taken.cbSize = sizeof taken;
    taken.lpfnWndProc = DefWindowProcW;
    taken.hInstance = component.module();
    taken.lpszClassName = L"kavuwndclass";
    ASSERT_NE(RegisterClassExW(&taken), 0);
    component.start({});
    EXPECT_THAT(host.lines(), ElementsAre("Error: foo_kavu: can't register wndclass (1410)"));  // ERROR_CLASS_ALREADY_EXISTS
    EXPECT_NE(find_receiver_window(), nullptr);
}

}  // namespace

namespace {

// Every receiver window of this process.
std::vector<HWND> receiver_windows() {
    return windows_of_process(HWND_MESSAGE, L"kavuwndclass", L"kavuwnd");
}

// A host that starts the component again after a quit (the development host, the benchmark) finds the
// class it registered and the window it made, and is told of no failure.
TEST_F(component_dll, a_start_after_a_quit_reuses_the_class_and_the_window) {
    component.start({});
    const std::vector<HWND> first = receiver_windows();
    ASSERT_EQ(first.size(), 1u);
    for (int round = 0; round < 3; ++round) {
        component.quit();
        component.start({});
        EXPECT_THAT(host.lines(), IsEmpty()) << "round " << round;
        EXPECT_EQ(receiver_windows(), first) << "round " << round;
    }
}

// The receiver window's procedure is the library's code and a message can reach it at any time, so
// the window keeps the library loaded: a player that frees the library after the quit but leaves the
// window (it lives until the process ends) must not have its next message run unloaded code.
TEST_F(component_dll, the_receiver_window_keeps_the_library_loaded_until_it_is_destroyed) {
    HMODULE extra = LoadLibraryW(kavu_dll_path().c_str());  // the player's reference
    ASSERT_EQ(extra, component.module());
    component.start({});
    component.quit();
    const HWND window = find_receiver_window();
    ASSERT_NE(window, nullptr);
    FreeLibrary(extra);
    FreeLibrary(component.module());  // the fixture's own reference too: only the window's is left
    const bool still_loaded = GetModuleHandleW(kavu_dll_path().c_str()) == component.module();
    if (still_loaded) {
        // A notification left over from before the quit: the port is closed, it reads nothing.
        PostMessageW(window, WM_USER, MAKEWPARAM(EV_RXCHAR, 0), 0);
        pump_for(50);
        // Taken back for the fixture, which unloads as a host does: the window first, then the library.
        LoadLibraryW(kavu_dll_path().c_str());
    }
    ASSERT_TRUE(still_loaded) << "the library went with its window alive";
    EXPECT_THAT(host.lines(), IsEmpty());
}

LONG g_access_violations = 0;

LONG CALLBACK count_access_violations(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        InterlockedIncrement(&g_access_violations);
    return EXCEPTION_CONTINUE_SEARCH;
}

// A player that frees the library after the quit and destroys the window later: the window holds the
// last reference then, and giving it back must not unmap the procedure that is still running (Wine
// swallows the access violation inside its window-procedure wrapper; Windows crashes).
TEST_F(component_dll, destroying_the_receiver_window_that_holds_the_last_reference_runs_no_unloaded_code) {
    component.start({});
    component.quit();
    const HWND window = find_receiver_window();
    ASSERT_NE(window, nullptr);
    component.free_library_now();  // the player's reference: only the window's is left
    ASSERT_EQ(GetModuleHandleW(kavu_dll_path().c_str()), component.module());

    g_access_violations = 0;
    void* handler = AddVectoredExceptionHandler(1, count_access_violations);
    ASSERT_NE(handler, nullptr);
    DestroyWindow(window);
    const bool unloaded =
        pump_until([] { return GetModuleHandleW(kavu_dll_path().c_str()) == nullptr; }, loaded_component::unload_bound_ms);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(g_access_violations, 0) << "code ran after its library was unloaded";
    EXPECT_TRUE(unloaded) << "the window's reference was never given back";
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace

namespace {

// The library registers for the system's suspend and resume notification at the start, and gives
// the registration back at the quit, or with the receiver window when a host skips the quit (never
// in the unload, under the loader lock): a callback that came after the unload would run code that
// is gone. The calls go through the test's fault layer, which lives in the test program and so
// still answers after the unload.
TEST(component_power_watch, the_registration_is_given_back_at_the_quit_or_the_unload_and_a_late_callback_finds_none) {
    using use_calls = void (*)(const win32_calls*);
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit, then unload" : "unload without a quit");
        win32_faults faults;
        fake_host host;
        {
            loaded_component component(host, kavu_layered_dll_path());
            ASSERT_TRUE(component.loaded()) << "cannot load " << narrow(kavu_layered_dll_path());
            const auto use = reinterpret_cast<use_calls>(
                reinterpret_cast<void*>(GetProcAddress(component.module(), "kavu_use_win32_calls")));
            ASSERT_NE(use, nullptr);
            use(&g_win32);
            component.start(stored::join({stored::record(stored::enabled, {0})}));
            EXPECT_TRUE(faults.registered()) << "the start registered nothing";
            EXPECT_EQ(faults.registrations(), 1u);
            if (quit) {
                component.quit();
                EXPECT_FALSE(faults.registered()) << "the quit left the registration";
            } else {
                component.unload_without_quit();
                // The host destroys the window before it frees the library.
                const HWND window = find_receiver_window();
                ASSERT_NE(window, nullptr);
                DestroyWindow(window);
                EXPECT_FALSE(faults.registered()) << "the receiver window went and left the registration";
            }
        }
        EXPECT_EQ(GetModuleHandleW(kavu_layered_dll_path().c_str()), nullptr) << "the library stayed loaded";
        // A late callback into the unloaded library would not fail in time.
        ASSERT_FALSE(faults.registered()) << "registered after the unload";
        EXPECT_EQ(faults.unregistrations(), 1u);
        // What the system would do with a late event: nothing is registered, so nothing is called.
        EXPECT_FALSE(faults.power_event(PBT_APMRESUMEAUTOMATIC));
    }
}

}  // namespace

namespace {

// The receiver window's registration for device notifications of COM ports, as the library makes it,
// through recorders that live in the test program and so still answer after the unload.
HWND g_device_window = nullptr;
bool g_device_class_is_comport = false;
int g_device_registered = 0;
int g_device_unregistered = 0;
bool g_device_refused = false;  // as a system without the notification answers

HDEVNOTIFY WINAPI record_device_registration(HANDLE recipient, LPVOID filter, DWORD flags) {
    const GUID comport = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    g_device_window = static_cast<HWND>(recipient);
    g_device_class_is_comport = f && f->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
                                std::memcmp(&f->dbcc_classguid, &comport, sizeof comport) == 0 &&
                                flags == DEVICE_NOTIFY_WINDOW_HANDLE;
    if (g_device_refused) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return nullptr;
    }
    const HDEVNOTIFY registration = system_win32.RegisterDeviceNotificationW(recipient, filter, flags);
    if (registration) ++g_device_registered;
    return registration;
}

BOOL WINAPI record_device_unregistration(HDEVNOTIFY registration) {
    ++g_device_unregistered;
    return system_win32.UnregisterDeviceNotification(registration);
}

TEST(component_device_watch, the_receiver_window_is_registered_for_com_ports_from_the_start_to_the_quit_or_its_end) {
    using use_calls = void (*)(const win32_calls*);
    const struct {
        const char* name;
        bool quit;
        bool refused;
    } cases[] = {
        {"quit, then unload", true, false},
        {"unload without a quit", false, false},
        {"a refused registration, quit", true, true},
        {"a refused registration, unload without a quit", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool quit = c.quit;
        g_device_refused = c.refused;
        g_device_window = nullptr;
        g_device_class_is_comport = false;
        g_device_registered = g_device_unregistered = 0;
        win32_calls calls = system_win32;
        calls.RegisterDeviceNotificationW = record_device_registration;
        calls.UnregisterDeviceNotification = record_device_unregistration;
        fake_host host;
        {
            loaded_component component(host, kavu_layered_dll_path());
            ASSERT_TRUE(component.loaded()) << "cannot load " << narrow(kavu_layered_dll_path());
            const auto use = reinterpret_cast<use_calls>(
                reinterpret_cast<void*>(GetProcAddress(component.module(), "kavu_use_win32_calls")));
            ASSERT_NE(use, nullptr);
            use(&calls);
            component.start(stored::join({stored::record(stored::enabled, {0})}));
            const HWND window = find_receiver_window();
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(g_device_window, window) << "another window was registered";
            EXPECT_TRUE(g_device_class_is_comport) << "not for COM ports, or not to the window";
            ASSERT_EQ(g_device_registered, c.refused ? 0 : 1) << "Wine refused the registration";
            // Nothing is given back for a registration that was refused.
            const int given_back = c.refused ? 0 : 1;
            if (quit) {
                component.quit();
                EXPECT_EQ(g_device_unregistered, given_back) << "the quit left the registration";
            } else {
                component.unload_without_quit();
                DestroyWindow(window);
                EXPECT_EQ(g_device_unregistered, given_back) << "the receiver window went and left the registration";
            }
        }
        EXPECT_EQ(g_device_unregistered, c.refused ? 0 : 1);
    }
    g_device_refused = false;
}

}  // namespace
