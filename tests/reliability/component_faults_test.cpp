// The receiver disappearing under foo_kavu.dll as the player loads it: the DLL in the test's process
// with a fake player, its port on the simulated receiver's pseudo-terminal (tests/with-sim), and the
// simulator's unplug closing that terminal while the port is open, idle or receiving, and the device
// coming back before or after the player quits. Whatever the component does about it, the process
// must not crash, hang or spin, the quit must give back every thread and handle and close the port,
// the configuration that the player saves must not change, and the next session must work.
#include "e2e/component_loader.h"
#include "e2e/host_process.h"
#include "e2e/stored_config.h"
#include "line_stream.h"
#include "messages.h"
#include "process_state.h"
#include "support/sim_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using reliability::process_cpu_ms;
using bytes = sim_client::bytes;

constexpr DWORD arrival_timeout_ms = 5000;  // a byte from the simulator is handled by the component
constexpr DWORD hang_limit_ms = 20000;      // a call still running after this is taken as hanging
constexpr DWORD quit_bound_ms = 3000;       // the quit closes the port; the listener's stop needs ~1 s at most
constexpr DWORD hand_back_bound_ms = 2000;   // the receiver window's thread that gives back its library reference
// How long the component is watched with its device gone, and then back: long enough for a
// component that probes once a second to have tried a few times and to have opened again.
constexpr DWORD settle_ms = 300;
constexpr DWORD unplugged_watch_ms = 1500;
constexpr DWORD replugged_watch_ms = 3000;
// An idle open port costs Wine a few per cent of a core; a thread spinning on a dead port takes a
// whole one.
constexpr double max_cpu_share_unplugged = 0.25;

// The simulator's volume-up button; volume commands repeat without the command delay.
const bytes volume_up_code = {0x20, 0xDF, 0x09, 0xF6};
constexpr std::size_t volume_up_slot_offset = 8 * 8;

struct unplug_case {
    const char* name;
    bool streaming;             // the receiver sends all along, until the quit
    bool quit_while_unplugged;  // the player quits before the device comes back
};

void PrintTo(const unplug_case& c, std::ostream* out) { *out << c.name; }

class reliability_component : public ::testing::TestWithParam<unplug_case> {
protected:
    void SetUp() override {
        start_hang_watch();
        ASSERT_TRUE(component.loaded()) << "cannot load " << narrow(kavu_dll_path());
        ASSERT_TRUE(sim.connected()) << "no receiver simulator (run through tests/with-sim): " << sim.error();
        ASSERT_FALSE(com.empty());
        stored::bytes codes(88, 0);
        std::copy(volume_up_code.begin(), volume_up_code.end(), codes.begin() + volume_up_slot_offset);
        configuration = stored::join({stored::record(stored::enabled, {1}),
                                      stored::record(stored::port, stored::text(com.c_str())),
                                      stored::record(stored::startupdelay, stored::int32(0)),
                                      stored::record(stored::codes, codes)});

        // One whole session first: Wine and the DLL's run time set up some things on first use (the
        // first listener thread, the first serial wait) and keep them; those are not leaks. The trace
        // is there for the same reason: GoogleTest starts a thread of its own the first time a thread
        // uses its per-thread state (a trace, a failure).
        SCOPED_TRACE("warming up");
        // GoogleTest also reports each failure through OutputDebugString, whose first call opens
        // handles that Wine keeps; a failure must not show up again as a leak.
        OutputDebugStringA("reliability: warming up\n");
        ASSERT_TRUE(sim.flush());
        start_session();
        quit_session();
        player.clear_lines();
        player.playback.calls.clear();
        state_before = process_state::now();
        saved_before = saved_configuration();
    }

    void TearDown() override {
        if (sim.command("status").find("plugged=0") != std::string::npos) sim.replug();
    }

    // The player starts: stored configuration, services available, start notification; the port
    // opens and the receiver answers.
    void start_session() {
        {
            hang_guard guard("the start notification", hang_limit_ms);
            component.start(configuration);
        }
        ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << transcript();
    }

    // The player quits; how long the notification took.
    DWORD quit() {
        const DWORD start = GetTickCount();
        hang_guard guard("the quit notification", hang_limit_ms);
        component.quit();
        return GetTickCount() - start;
    }

    // The player's thread runs on for linger_ms after the quit. The receiver window outlives the
    // quit by design; it is removed then, as at unload, so that the next session starts as the first.
    void remove_receiver_window(DWORD linger_ms = 50) {
        pump_for(linger_ms);
        if (HWND window = find_receiver_window()) {
            // The window gives its reference to the library back from a short thread of its own,
            // once it is gone; that thread is no leftover of the session.
            const process_state before_destroy = process_state::now();
            DestroyWindow(window);
            const DWORD start = GetTickCount();
            while (process_state::now().threads > before_destroy.threads && GetTickCount() - start < hand_back_bound_ms)
                Sleep(1);
        }
        UnregisterClassW(L"kavuwndclass", component.module());
    }

    DWORD quit_session() {
        const DWORD took = quit();
        remove_receiver_window();
        return took;
    }

    // What the player would save now.
    stored::bytes saved_configuration() {
        test_writer writer;
        test_abort abort;
        component.entry()->write_configuration(&writer, abort);
        return writer.data;
    }

    bool has_line(const std::string& line) const {
        return std::find(player.lines().begin(), player.lines().end(), line) != player.lines().end();
    }
    std::string transcript() const {
        std::string all;
        for (const std::string& line : player.lines()) {
            if (line.find("command received") != std::string::npos) continue;  // the stream's codes
            all += line + " | ";
        }
        return all;
    }

    fake_host player;
    loaded_component component{player};
    sim_client sim;
    const std::string com = narrow(sim_client::com_name());
    stored::bytes configuration;
    process_state state_before;
    stored::bytes saved_before;
};

TEST_P(reliability_component, unplugging_the_receiver_leaves_nothing_behind_and_it_works_again_when_plugged_back) {
    start_session();
    std::unique_ptr<line_stream> stream;
    if (GetParam().streaming) {
        stream.reset(new line_stream(repeated(volume_up_code, 16)));
        ASSERT_TRUE(stream->connected());
        ASSERT_TRUE(pump_until([this] { return player.playback.calls.size() > 10; }, arrival_timeout_ms))
            << "the stream is not handled: " << transcript();
    }

    ASSERT_TRUE(sim.unplug());
    pump_for(settle_ms);
    const double cpu_start = process_cpu_ms();
    const ULONGLONG watch_start = GetTickCount64();
    pump_for(unplugged_watch_ms);
    const double cpu_share = (process_cpu_ms() - cpu_start) / static_cast<double>(GetTickCount64() - watch_start);
    EXPECT_LT(cpu_share, max_cpu_share_unplugged) << "something spins while the device is gone";

    DWORD quit_took = 0;
    if (GetParam().quit_while_unplugged) {
        stream.reset();  // its thread and control connections end before anything is counted
        quit_took = quit();
        // Whatever the component set going while the device was gone ends with the quit: the device
        // comes back while the player's thread runs on, and nothing may open it again.
        ASSERT_TRUE(sim.replug());
        remove_receiver_window(replugged_watch_ms);
    } else {
        ASSERT_TRUE(sim.replug());
        pump_for(replugged_watch_ms);
        stream.reset();
        quit_took = quit_session();
    }
    EXPECT_LE(quit_took, quit_bound_ms);
    std::printf("with the device gone and back: %s (cpu share %.3f, quit %lu ms)\n", transcript().c_str(), cpu_share,
                static_cast<unsigned long>(quit_took));

    const process_state after = process_state::now();
    EXPECT_TRUE(nothing_left_behind(state_before, after)) << "after the quit";
    EXPECT_EQ(saved_configuration(), saved_before) << "the stored configuration changed";

    // The next session finds the receiver as if nothing had happened.
    player.clear_lines();
    player.playback.calls.clear();
    ASSERT_TRUE(sim.flush());
    start_session();
    EXPECT_TRUE(has_line("foo_kavu: " + com + " opened successfully")) << transcript();
    ASSERT_TRUE(sim.send(volume_up_code));
    EXPECT_TRUE(pump_until([this] { return !player.playback.calls.empty(); }, arrival_timeout_ms))
        << transcript();
    quit_session();
    EXPECT_TRUE(nothing_left_behind(state_before, process_state::now())) << "after the next session";
}

INSTANTIATE_TEST_SUITE_P(receiver, reliability_component,
                         ::testing::Values(unplug_case{"while_idle", false, false},
                                           unplug_case{"while_bytes_stream", true, false},
                                           unplug_case{"and_the_player_quits_before_it_is_back", false, true}),
                         [](const ::testing::TestParamInfo<unplug_case>& info) { return std::string(info.param.name); });

// A player that unloads the library while its port is open, without a quit. The library stays for as
// long as code of it can run: the receiver window's procedure (the remote goes on working) and the
// listener thread. When the last of them lets go, the library goes from under neither: the unload must
// not wait for the listener (it happens under the loader lock) nor leave it running unloaded code.
TEST(reliability_unload, unloading_with_the_port_open_neither_hangs_nor_runs_unloaded_code) {
    start_hang_watch();
    sim_client sim;
    ASSERT_TRUE(sim.connected()) << "no receiver simulator (run through tests/with-sim): " << sim.error();
    ASSERT_TRUE(sim.flush());
    const std::wstring path = kavu_dll_path();
    fake_host player;

    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    const auto get_interface = reinterpret_cast<foobar2000_get_interface_t>(
        reinterpret_cast<void*>(GetProcAddress(module, "foobar2000_get_interface")));
    ASSERT_NE(get_interface, nullptr);
    foobar2000_client* entry = get_interface(&player, module);
    stored::bytes codes(88, 0);
    std::copy(volume_up_code.begin(), volume_up_code.end(), codes.begin() + volume_up_slot_offset);
    test_reader reader(stored::join({stored::record(stored::enabled, {1}),
                                     stored::record(stored::port, stored::text(narrow(sim_client::com_name()).c_str())),
                                     stored::record(stored::startupdelay, stored::int32(0)),
                                     stored::record(stored::codes, codes)}));
    test_abort abort;
    entry->read_configuration(&reader, abort);
    entry->set_services_available(true);
    initquit* notifications = nullptr;
    for (service_factory_base* f = entry->service_factory_list(); f; f = f->next) {
        if (!guid_equal(*f->class_guid, initquit::class_guid)) continue;
        service_ptr_t<service_base> service;
        f->instance_create(service);
        notifications = static_cast<initquit*>(service.get());
    }
    ASSERT_NE(notifications, nullptr);
    notifications->on_init();
    auto has_line = [&](const char* line) {
        return std::find(player.lines().begin(), player.lines().end(), line) != player.lines().end();
    };
    ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms));

    {
        hang_guard guard("FreeLibrary with the port open", hang_limit_ms);
        FreeLibrary(module);
    }
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module) << "unloaded while its window and listener were alive";
    ASSERT_TRUE(sim.send(volume_up_code));
    EXPECT_TRUE(pump_until([&] { return !player.playback.calls.empty(); }, arrival_timeout_ms))
        << "the remote stopped working";

    // The player tidies its windows up before it goes; the window lets go of its reference.
    const HWND window = find_receiver_window();
    ASSERT_NE(window, nullptr);
    DestroyWindow(window);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module) << "unloaded while its listener was alive";

    // The device goes away: the listener ends and the library with it, in the listener's own thread.
    ASSERT_TRUE(sim.unplug());
    EXPECT_TRUE(pump_until([&] { return GetModuleHandleW(path.c_str()) == nullptr; }, hang_limit_ms))
        << "the listener kept the library after it ended";
    pump_for(300);  // whatever was still posted to the destroyed window goes nowhere
    ASSERT_TRUE(sim.replug());
}

}  // namespace
