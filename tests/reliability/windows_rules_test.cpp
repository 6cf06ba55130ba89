// What Windows does where Wine is kinder, kept by the fault layer under the serial code
// (tests/support/win32_faults.h) on the real line of the simulated receiver: a main thread that is
// away while the line streams, posts that the queue refuses, one handle per port, reads that a line
// error aborts, sleep and resume, and a port that another program holds.
#include "port_fixture.h"

#include "receiver/learning.h"
#include "support/win32_faults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace reliability;

class windows_rules : public reliability_port {
protected:
    void SetUp() override {
        reliability_port::SetUp();
        cfg_enabled = true;
        g_recovery_timing.first_delay_ms = 100;
        g_recovery_timing.probe_interval_ms = 100;
    }
    void TearDown() override {
        close_port();
        stop_power_watch();
        pump_for(50);
        g_recovery_timing = recovery_timing{};
        reliability_port::TearDown();
    }

    // A press after whatever came before: the volume-up code reaches the dispatch.
    void expect_a_press_fires() {
        const std::size_t calls = host.playback.calls.size();
        ASSERT_TRUE(sim.send(volume_up_code));
        EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() > calls; }, arrival_timeout_ms))
            << joined_lines();
    }
    void open_and_wait_for_ok() {
        ASSERT_TRUE(sim.flush());
        open_port();
        ASSERT_TRUE(g_port.IsOpen()) << joined_lines();
        ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
            << joined_lines();
    }
};

// The main thread away for 10 s (the startup delay, a busy player) while the line streams as fast as
// the pseudo-terminal takes bytes: one notification waits, not one per read.
TEST_F(windows_rules, a_busy_main_thread_finds_at_most_a_few_notifications_and_the_next_clean_code_fires) {
    constexpr DWORD away_ms = 10000;
    win32_faults faults;
    open_and_wait_for_ok();
    unsigned waiting = 0;
    unsigned most_waiting = 0;
    {
        const DWORD streaming_from = GetTickCount();
        line_stream stream(repeated(volume_up_code, 64));
        ASSERT_TRUE(stream.connected());
        ASSERT_TRUE(stream.wait_for_chunks(1, arrival_timeout_ms));
        Sleep(away_ms);
        waiting = faults.posts_waiting(WM_KAVU_PORT);
        // The first one, and one more each time the one waiting was taken as dropped (it waited
        // NotificationStaleMs): counted over the time that really passed, which a loaded machine
        // makes longer than the sleep.
        const DWORD away_for = GetTickCount() - streaming_from;
        most_waiting = 1 + away_for / CSerialWnd::NotificationStaleMs;
        std::printf("%zu chunks sent while the thread was away %lu ms; %u notifications waiting (at most %u)\n",
                    stream.chunks_sent(), static_cast<unsigned long>(away_for), waiting, most_waiting);
        stream.stop();
    }
    EXPECT_LE(waiting, most_waiting);
    // The backlog is worked through, then a clean code fires.
    pump_for(1000);
    ASSERT_TRUE(sim.flush());
    pump_for(200);
    expect_a_press_fires();
    EXPECT_EQ(error_lines(), 0u) << joined_lines();
}

// Each kind of post that the queue refuses at first (a full queue, Windows' ERROR_NOT_ENOUGH_QUOTA)
// is tried again, so nothing waits for good.
TEST_F(windows_rules, a_refused_arrival_notification_is_tried_again_and_the_code_fires) {
    win32_faults faults;
    open_and_wait_for_ok();
    faults.fail(win32_faults::post_message, ERROR_NOT_ENOUGH_QUOTA, 0, 3, L"", WM_KAVU_PORT);
    expect_a_press_fires();
    EXPECT_EQ(faults.failed(win32_faults::post_message), 3u);
}

TEST_F(windows_rules, a_refused_loss_is_tried_again_and_the_recovery_reopens_the_port) {
    win32_faults faults;
    open_and_wait_for_ok();
    faults.fail(win32_faults::post_message, ERROR_NOT_ENOUGH_QUOTA, 0, 5, L"", WM_KAVU_PORT_LOST);
    ASSERT_TRUE(sim.unplug());
    EXPECT_TRUE(pump_until([&] { return has_line("Error: foo_kavu: lost port " + com); }, arrival_timeout_ms))
        << "the loss never reached the receiver window: " << joined_lines();
    EXPECT_EQ(faults.failed(win32_faults::post_message), 5u);
    EXPECT_TRUE(port_recovery_active() || g_port.IsOpen());
    ASSERT_TRUE(sim.replug());
    EXPECT_TRUE(pump_until([&] { return g_port.IsOpen() && has_line("foo_kavu: OK received"); }, 3 * arrival_timeout_ms))
        << joined_lines();
    expect_a_press_fires();
}

// The receiver's own notification for bytes it left waiting (a burst longer than one turn of the
// message loop) is refused from the second post on: the bytes are still all handled.
TEST_F(windows_rules, a_burst_is_worked_through_while_every_later_notification_is_refused) {
    constexpr std::size_t codes = 1500;
    win32_faults faults;
    open_and_wait_for_ok();
    const std::size_t calls = host.playback.calls.size();
    faults.fail(win32_faults::post_message, ERROR_NOT_ENOUGH_QUOTA, 1, 100000, L"", WM_KAVU_PORT);
    ASSERT_TRUE(sim.send(repeated(volume_up_code, codes)));
    EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() - calls >= codes; }, 4 * arrival_timeout_ms))
        << host.playback.calls.size() - calls << " of " << codes << " codes handled";
    EXPECT_GT(faults.failed(win32_faults::post_message), 0u);
    faults.clear_failures();
    expect_a_press_fires();
}

// The receiver's own notification for bytes that one turn of the message loop left waiting is
// refused, and so is the timer that stands in for it: the listener tries it again, and every code is
// handled without another press.
TEST_F(windows_rules, a_refused_notification_for_bytes_left_waiting_is_tried_again_when_no_timer_can_be_set) {
    // More than one turn handles (at most 256 notifications), fewer than the listener holds.
    constexpr std::size_t codes = 400;
    constexpr unsigned refused = 3;
    win32_faults faults;
    open_and_wait_for_ok();
    const std::size_t calls = host.playback.calls.size();
    ASSERT_TRUE(sim.send(repeated(volume_up_code, codes)));
    // The window is not pumped meanwhile: every code waits behind the one notification, so the first
    // turn leaves bytes waiting and asks for another.
    const DWORD all_bytes = static_cast<DWORD>(codes * volume_up_code.size());
    const DWORD start = GetTickCount();
    while (g_port.BytesWaiting() < all_bytes && GetTickCount() - start < CSerialWnd::NotificationStaleMs / 2) Sleep(5);
    ASSERT_EQ(g_port.BytesWaiting(), all_bytes) << "the codes did not all arrive in time";
    ASSERT_EQ(faults.posts_waiting(WM_KAVU_PORT), 1u);
    faults.fail(win32_faults::post_message, ERROR_NOT_ENOUGH_QUOTA, 0, refused, L"", WM_KAVU_PORT);
    faults.fail_set_timer(ERROR_NOT_ENOUGH_QUOTA, 0, 1000);
    EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() - calls >= codes; }, 2 * arrival_timeout_ms))
        << host.playback.calls.size() - calls << " of " << codes << " codes handled; "
        << g_port.BytesWaiting() << " bytes waiting";
    EXPECT_EQ(faults.failed(win32_faults::post_message), refused);
    EXPECT_GT(faults.set_timer_failures(), 0u);
    EXPECT_EQ(host.playback.calls.size() - calls, codes);
    faults.clear_failures();
    expect_a_press_fires();
}

// Windows opens a port for one handle at a time. A probe of the component's own (the page's port list
// probes as this scan does; a Bluetooth port's takes seconds) still holds the configured port when
// Enabled is ticked: the open waits for it, then opens.
TEST_F(windows_rules, ticking_enabled_while_a_probe_of_ours_holds_the_port_opens_it_once_the_probe_is_done) {
    constexpr DWORD probe_ms = 1500;
    win32_faults faults;
    faults.one_handle_per_port(true);
    faults.slow_probe(wide(com), probe_ms);
    cfg_enabled = false;
    ASSERT_TRUE(sim.flush());
    ASSERT_TRUE(open_page());
    const unsigned opens_before = faults.opens_of(wide(com));
    const std::wstring device = wide(com);
    const wchar_t* const devices[] = {device.c_str()};
    CSerialScan scan;
    ASSERT_TRUE(scan.Start(devices, 1, page, WM_APP + 3));
    ASSERT_TRUE(pump_until([&] { return faults.opens_of(device) > opens_before; }, arrival_timeout_ms))
        << "the probe never opened " << com;
    host.clear_lines();
    const DWORD start = GetTickCount();
    click(IDC_ENABLED);
    const DWORD took = GetTickCount() - start;
    std::printf("the open waited %lu ms for the probe\n", static_cast<unsigned long>(took));
    EXPECT_LE(took, CSerial::ProbeWaitBoundMs + open_slack_ms);
    EXPECT_TRUE(g_port.IsOpen()) << joined_lines();
    EXPECT_TRUE(has_line("foo_kavu: " + com + " opened successfully")) << joined_lines();
    EXPECT_EQ(error_lines(), 0u) << joined_lines();
    ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms)) << joined_lines();
    expect_a_press_fires();
    scan.Stop();
    click(IDC_ENABLED);
}

// Windows ends a pending read with ERROR_OPERATION_ABORTED at a line error while fAbortOnError is
// set: that is no unplug.
TEST_F(windows_rules, a_read_aborted_for_a_line_error_is_read_again_and_no_loss_is_reported) {
    const struct {
        const char* what;
        win32_faults::call call;
    } cases[] = {
        {"the read's result", win32_faults::get_overlapped_result},
        {"the read's start", win32_faults::read_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        win32_faults faults;
        open_and_wait_for_ok();
        host.clear_lines();
        faults.fail(c.call, ERROR_OPERATION_ABORTED);
        expect_a_press_fires();
        EXPECT_EQ(faults.failed(c.call), 1u);
        pump_for(300);
        EXPECT_FALSE(has_line("Error: foo_kavu: lost port " + com)) << joined_lines();
        EXPECT_TRUE(g_port.IsOpen());
        expect_a_press_fires();
        close_port();
    }
}

TEST_F(windows_rules, the_open_clears_an_fabortonerror_that_the_driver_left_set) {
    win32_faults faults;
    faults.abort_on_error_left_set(true);
    open_and_wait_for_ok();
    EXPECT_FALSE(faults.abort_on_error_set()) << "the line still aborts reads at every line error";
}

// The receiver's open runs all three steps that clear fAbortOnError, one after the other, so each
// covers for the others there: here each runs alone, on a port whose driver set the flag (again)
// just before it.
TEST_F(windows_rules, the_open_the_line_setup_and_the_handshake_setup_each_clear_fabortonerror) {
    const struct {
        const char* step;
        LONG (*run)(CSerial& port);
    } steps[] = {
        {"the open", nullptr},
        {"the line setup", [](CSerial& port) { return port.Setup(CBR_9600, 8, NOPARITY, ONESTOPBIT); }},
        {"the handshake setup", [](CSerial& port) { return port.SetupHandshaking(CSerial::EHandshakeOff); }},
    };
    const std::wstring device = wide(com);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        win32_faults faults;
        faults.abort_on_error_left_set(true);
        CSerial port;
        ASSERT_EQ(port.Open(device.c_str()), 0);
        if (step.run) {
            ASSERT_FALSE(faults.abort_on_error_set()) << "the open left it set";
            faults.abort_on_error_left_set(true);  // the driver sets it again
            ASSERT_EQ(step.run(port), 0);
        }
        EXPECT_FALSE(faults.abort_on_error_set()) << step.step << " left reads aborting at every line error";
        port.Close();
    }
}

// A window that takes no notification (one that dropped it): one at a time holds the later arrivals
// back only for NotificationStaleMs, and the first one after that is posted. Nothing pumps the
// test's queue here, so every post stays counted.
TEST_F(windows_rules, a_notification_that_is_never_taken_holds_the_next_back_only_for_its_stale_bound) {
    constexpr UINT message = WM_APP + 40;
    win32_faults faults;
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const auto wait_for = [](auto condition) {
        const DWORD start = GetTickCount();
        while (!condition()) {
            if (GetTickCount() - start > arrival_timeout_ms) return false;
            Sleep(5);
        }
        return true;
    };
    ASSERT_TRUE(sim.flush());
    const std::wstring device = wide(com);
    CSerialWnd port;
    port.SetOneNotificationAtATime(true);
    port.SetArrivalSize(static_cast<DWORD>(volume_up_code.size()));
    ASSERT_EQ(port.Open(device.c_str(), window, message), 0);
    const auto posted = [&] { return faults.posts_waiting(message); };

    ASSERT_TRUE(sim.send(volume_up_code));
    ASSERT_TRUE(wait_for([&] { return posted() == 1; })) << posted() << " notifications";
    const DWORD first_posted_by = GetTickCount();
    ASSERT_TRUE(sim.send(volume_up_code));
    ASSERT_TRUE(wait_for([&] { return port.BytesWaiting() == 2 * volume_up_code.size(); }));
    ASSERT_LT(GetTickCount() - first_posted_by, CSerialWnd::NotificationStaleMs) << "too slow to tell a held one";
    EXPECT_EQ(posted(), 1u) << "posted again while the first one waited";

    // The bound is what is tested: the next arrival comes once it has passed.
    const DWORD waited = GetTickCount() - first_posted_by;
    if (waited <= CSerialWnd::NotificationStaleMs) Sleep(CSerialWnd::NotificationStaleMs - waited + 50);
    ASSERT_TRUE(sim.send(volume_up_code));
    EXPECT_TRUE(wait_for([&] { return posted() == 2; })) << "a notification that was never taken holds the next back";
    EXPECT_EQ(port.Close(), 0);
    DestroyWindow(window);
}

// Sleep and resume, as the system calls the registered callback from a thread of its own.
TEST_F(windows_rules, a_suspend_closes_the_port_quietly_and_the_resume_reopens_it_with_the_init_string) {
    win32_faults faults;
    start_power_watch();
    ASSERT_TRUE(faults.registered()) << "no suspend and resume notification was registered";
    open_and_wait_for_ok();
    host.clear_lines();
    ASSERT_TRUE(faults.power_event(PBT_APMSUSPEND));
    ASSERT_TRUE(pump_until([] { return !g_port.IsOpen(); }, arrival_timeout_ms));
    pump_for(300);
    EXPECT_TRUE(lines().empty()) << "a suspend printed: " << joined_lines();
    EXPECT_FALSE(port_recovery_active());

    ASSERT_TRUE(sim.flush());
    ASSERT_TRUE(sim.clear());
    const DWORD resumed_at = GetTickCount();
    // Both resume events come, as Windows sends them after a user wakes the computer.
    ASSERT_TRUE(faults.power_event(PBT_APMRESUMEAUTOMATIC));
    ASSERT_TRUE(faults.power_event(PBT_APMRESUMESUSPEND));
    ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, 3 * arrival_timeout_ms)) << joined_lines();
    const DWORD took = GetTickCount() - resumed_at;
    std::printf("reopened %lu ms after the resume\n", static_cast<unsigned long>(took));
    EXPECT_GE(took + 50, g_recovery_timing.resume_delay_ms) << "reopened before the device could settle";
    // A second reopen would come a resume delay after the first: the lines are counted after that.
    const sim_client::bytes init = sim.received(2, arrival_timeout_ms);
    pump_for(g_recovery_timing.resume_delay_ms + g_recovery_timing.probe_interval_ms + 500);
    EXPECT_EQ(count_lines("foo_kavu: the computer resumed; reopening port " + com), 1u) << joined_lines();
    EXPECT_EQ(count_lines("foo_kavu: opening port " + com), 1u) << joined_lines();
    EXPECT_EQ(count_lines("foo_kavu: " + com + " opened successfully"), 1u) << joined_lines();
    EXPECT_EQ(error_lines(), 0u) << joined_lines();
    const sim_client::bytes sent = sim.received(init.size() + 1, 200);
    EXPECT_EQ(std::string(sent.begin(), sent.end()), "IR") << "the init string is sent once";
    expect_a_press_fires();

    stop_power_watch();
    EXPECT_FALSE(faults.registered());
    EXPECT_EQ(faults.unregistrations(), 1u);
}

// A resume that still waits in the queue when the player quits: the quit ends the power state, and
// the message, taken after it, opens nothing and prints nothing.
TEST_F(windows_rules, a_resume_that_waits_at_the_quit_reopens_nothing) {
    win32_faults faults;
    start_power_watch();
    open_and_wait_for_ok();
    ASSERT_TRUE(faults.power_event(PBT_APMSUSPEND));
    ASSERT_TRUE(pump_until([] { return !g_port.IsOpen(); }, arrival_timeout_ms));
    // The window may take the suspend up at a message of the port's that came first, before its own
    // post: that post is taken too before the resume comes, so that the resume's is the one waiting.
    ASSERT_TRUE(pump_until([&] { return faults.posts_waiting(WM_KAVU_POWER) == 0; }, arrival_timeout_ms));
    host.clear_lines();
    const std::size_t calls = host.playback.calls.size();
    ASSERT_TRUE(faults.power_event(PBT_APMRESUMEAUTOMATIC));
    ASSERT_EQ(faults.posts_waiting(WM_KAVU_POWER), 1u);
    // The quit as the component makes it, before the message loop takes the resume.
    stop_power_watch();
    close_port();
    pump_for(g_recovery_timing.resume_delay_ms + 1500);
    EXPECT_EQ(faults.posts_waiting(WM_KAVU_POWER), 0u) << "the resume was never taken";
    EXPECT_FALSE(g_port.IsOpen()) << "the port was opened after the quit";
    EXPECT_FALSE(port_recovery_active());
    EXPECT_TRUE(lines().empty()) << "printed after the quit: " << joined_lines();
    EXPECT_EQ(host.playback.calls.size(), calls);
}

// The system's thread is never held: a power message that the queue refuses is posted once, and the
// receiver window takes the event up by itself, on its power timer or at its next message (here a
// code that arrives, the timer refused).
TEST_F(windows_rules, a_refused_power_message_is_taken_up_by_the_window_and_the_callback_does_not_wait) {
    // The old callback's retries took a second.
    constexpr DWORD callback_bound_ms = 500;
    for (const bool timer : {true, false}) {
        SCOPED_TRACE(timer ? "the power timer" : "the next message");
        win32_faults faults;
        if (!timer) faults.fail_set_timer(ERROR_NOT_ENOUGH_QUOTA);
        start_power_watch();
        EXPECT_EQ(faults.set_timer_failures(), timer ? 0u : 1u);
        open_and_wait_for_ok();
        host.clear_lines();
        faults.fail(win32_faults::post_message, ERROR_NOT_ENOUGH_QUOTA, 0, 1000, L"", WM_KAVU_POWER);
        ASSERT_TRUE(faults.power_event(PBT_APMSUSPEND));
        EXPECT_EQ(faults.failed(win32_faults::post_message), 1u) << "the callback posted more than once";
        EXPECT_LT(faults.last_power_callback_ms(), callback_bound_ms) << "the callback waited in the system's thread";
        // Without the timer, a message of the port's takes it up.
        if (!timer) {
            ASSERT_TRUE(sim.send(volume_up_code));
        }
        ASSERT_TRUE(pump_until([] { return !g_port.IsOpen(); }, arrival_timeout_ms)) << "the suspend was never taken up";
        EXPECT_TRUE(lines().empty()) << "a suspend printed: " << joined_lines();
        faults.clear_failures();

        ASSERT_TRUE(sim.flush());
        ASSERT_TRUE(sim.clear());
        ASSERT_TRUE(faults.power_event(PBT_APMRESUMEAUTOMATIC));
        ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, 3 * arrival_timeout_ms))
            << joined_lines();
        EXPECT_EQ(count_lines("foo_kavu: " + com + " opened successfully"), 1u) << joined_lines();
        expect_a_press_fires();
        close_port();
        stop_power_watch();
    }
}

TEST_F(windows_rules, a_suspend_and_resume_with_enabled_unticked_do_nothing) {
    win32_faults faults;
    start_power_watch();
    cfg_enabled = false;
    ASSERT_TRUE(faults.power_event(PBT_APMSUSPEND));
    ASSERT_TRUE(faults.power_event(PBT_APMRESUMEAUTOMATIC));
    pump_for(g_recovery_timing.resume_delay_ms + 500);
    EXPECT_FALSE(g_port.IsOpen());
    EXPECT_TRUE(lines().empty()) << joined_lines();
    cfg_enabled = true;
}

// The port is lost and probed for when the computer sleeps: the resume reopens it once, and the
// probing of before does not open it a second time.
TEST_F(windows_rules, a_resume_while_the_recovery_probes_reopens_the_port_once) {
    win32_faults faults;
    start_power_watch();
    open_and_wait_for_ok();
    g_recovery_timing.first_delay_ms = 60000;  // the probing of the loss would wait long
    ASSERT_TRUE(sim.unplug());
    ASSERT_TRUE(pump_until([&] { return port_recovery_active(); }, arrival_timeout_ms)) << joined_lines();
    ASSERT_TRUE(faults.power_event(PBT_APMSUSPEND));
    pump_for(100);
    EXPECT_FALSE(port_recovery_active());
    ASSERT_TRUE(sim.replug());
    ASSERT_TRUE(sim.flush());
    host.clear_lines();
    ASSERT_TRUE(faults.power_event(PBT_APMRESUMESUSPEND));
    ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: OK received"); }, 3 * arrival_timeout_ms)) << joined_lines();
    pump_for(500);
    EXPECT_EQ(count_lines("foo_kavu: opening port " + com), 1u) << joined_lines();
    expect_a_press_fires();
}

// A sleep in the middle of learning, with the page open: the resume reopens the port once, learning
// goes on, and the code that then arrives is learned.
TEST_F(windows_rules, a_resume_while_learning_on_the_open_page_reopens_once_and_learning_goes_on) {
    win32_faults faults;
    start_power_watch();
    cfg_enabled = false;
    ASSERT_TRUE(sim.flush());
    ASSERT_TRUE(open_page());
    click(IDC_ENABLED);
    ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms)) << joined_lines();
    click(IDC_LEARN_PLAY);
    ASSERT_NE(g_learning_target, 0);
    ASSERT_TRUE(faults.power_event(PBT_APMSUSPEND));
    ASSERT_TRUE(pump_until([] { return !g_port.IsOpen(); }, arrival_timeout_ms));
    host.clear_lines();
    // While learning, whatever arrives is the code being learned, the init string's reply too (as
    // after Enabled ticked off and on): this receiver stays silent.
    ASSERT_TRUE(sim.set_ok(false));
    ASSERT_TRUE(faults.power_event(PBT_APMRESUMEAUTOMATIC));
    ASSERT_TRUE(pump_until([&] { return has_line("foo_kavu: " + com + " opened successfully"); }, 3 * arrival_timeout_ms))
        << joined_lines();
    pump_for(300);
    EXPECT_EQ(count_lines("foo_kavu: opening port " + com), 1u) << joined_lines();
    EXPECT_NE(g_learning_target, 0) << "the resume ended learning";
    EXPECT_FALSE(enabled(IDC_LEARN_PAUSE)) << "the other learn buttons came back during learning";
    const sim_client::bytes code = {0x20, 0xDF, 0x31, 0xCE};
    ASSERT_TRUE(sim.send(code));
    ASSERT_TRUE(pump_until([] { return g_learning_target == 0; }, arrival_timeout_ms)) << joined_lines();
    const t_ircodes learned = cfg_ircodes;
    EXPECT_EQ(0, std::memcmp(learned.slots[t_ircodes::play], code.data(), code.size()));
    ASSERT_TRUE(sim.set_ok(true));
    click(IDC_ENABLED);
}

// Another program has the port: the user is told why it does not open. And a port that is not there.
TEST_F(windows_rules, a_port_that_does_not_open_says_why_when_the_user_can_act_on_it) {
    win32_faults faults;
    faults.one_handle_per_port(true);
    faults.hold_port(wide(com), true);
    host.clear_lines();
    open_port();
    EXPECT_FALSE(g_port.IsOpen());
    EXPECT_TRUE(has_line("Error: foo_kavu: can't open port " + com)) << joined_lines();
    EXPECT_TRUE(has_line("Error: foo_kavu: port " + com + " is in use by another program")) << joined_lines();
    EXPECT_FALSE(has_line("Error: foo_kavu: there is no port " + com)) << joined_lines();
    close_port();
    faults.hold_port(wide(com), false);

    const std::string missing = "COM199";
    cfg_port.set_string(missing.c_str());
    host.clear_lines();
    open_port();
    EXPECT_FALSE(g_port.IsOpen());
    EXPECT_TRUE(has_line("Error: foo_kavu: there is no port " + missing)) << joined_lines();
    EXPECT_FALSE(has_line("Error: foo_kavu: port " + missing + " is in use by another program")) << joined_lines();
    close_port();
    cfg_port.set_string(com.c_str());

    // Once the other program lets go, it opens.
    host.clear_lines();
    open_and_wait_for_ok();
    EXPECT_EQ(error_lines(), 0u) << joined_lines();
}

}  // namespace
