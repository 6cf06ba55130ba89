// Faults on a real serial line, with the receiver and the page linked into the test: the simulated
// receiver on a pseudo-terminal behind Wine's COM port (tests/with-sim), the listener thread, the
// receiver window and the real page dialog. Each test ends with the port closed, and checks that the
// fault left nothing behind: no thread, no handle, no open port, no changed setting.
#include "port_fixture.h"

#include "receiver/code_window.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "settings/settings.h"
#include "support/sim_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace reliability;

// Two ways a burst meets the close: codes are being handled when the port goes (the close comes
// from the page's thread between two notifications), or none has been handled yet and the
// notifications for the burst still wait in the queue when the port goes. Either way nothing may be
// read or dispatched once the port is closed.
TEST_F(reliability_port, closing_the_port_while_a_burst_arrives_returns_promptly_and_nothing_is_handled_after_it) {
    constexpr int rounds = 24;
    DWORD slowest_close = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool while_handling = round % 2 == 0;
        ASSERT_TRUE(sim.flush());
        open_port();
        ASSERT_TRUE(g_port.IsOpen()) << joined_lines();
        const std::size_t calls_at_open = host.playback.calls.size();
        {
            line_stream burst(repeated(volume_up_code, 256));
            ASSERT_TRUE(burst.connected());
            if (while_handling) {
                ASSERT_TRUE(pump_until([&] { return host.playback.calls.size() > calls_at_open; },
                                               arrival_timeout_ms))
                    << joined_lines();
                pump_for(static_cast<DWORD>(round % 5) * 3);  // a different moment each round
            } else {
                ASSERT_TRUE(burst.wait_for_chunks(1, arrival_timeout_ms));
                Sleep(static_cast<DWORD>(round % 5) * 3);
            }
            slowest_close = std::max(slowest_close, timed_close("close_port during a burst"));
            EXPECT_FALSE(g_port.IsOpen());
            const std::size_t calls_at_close = host.playback.calls.size();
            const std::size_t lines_at_close = lines().size();
            pump_for(quiet_after_close_ms);
            EXPECT_EQ(host.playback.calls.size(), calls_at_close) << "a code was dispatched after the close";
            EXPECT_EQ(lines().size(), lines_at_close) << joined_lines();
            burst.stop();
        }
    }
    EXPECT_LE(slowest_close, close_bound_ms);
    EXPECT_EQ(error_lines(), 0u) << joined_lines();
    expect_working_receiver();
    expect_nothing_left_behind();
}

// The page's Enabled button, as fast as the page can take it, with the receiver sending all along.
TEST_F(reliability_port, five_hundred_enabled_clicks_on_and_off_while_bytes_stream_leave_nothing_behind) {
    constexpr int cycles = 500;
    constexpr DWORD whole_run_bound_ms = 60000;
    ASSERT_TRUE(open_page());
    // Wine's controls open (and keep) the mouse's registry settings at the first click.
    click(IDC_ENABLED);
    click(IDC_ENABLED);
    pump_for(50);
    host.clear_lines();
    remember_state();
    const DWORD start = GetTickCount();
    {
        line_stream stream(repeated(volume_up_code, 16));
        ASSERT_TRUE(stream.connected());
        ASSERT_TRUE(stream.wait_for_chunks(1, arrival_timeout_ms));
        for (int cycle = 0; cycle < cycles; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            {
                hang_guard guard("Enabled clicked on", hang_limit_ms);
                click(IDC_ENABLED);
            }
            ASSERT_TRUE(cfg_enabled);
            ASSERT_TRUE(g_port.IsOpen()) << joined_lines();
            pump_for(2);  // some of the stream is handled while the port is open
            {
                hang_guard guard("Enabled clicked off", hang_limit_ms);
                click(IDC_ENABLED);
            }
            ASSERT_FALSE(cfg_enabled);
            ASSERT_FALSE(g_port.IsOpen());
            pump_for(0);
        }
        stream.stop();
        EXPECT_GT(stream.chunks_sent(), 0u);
    }
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, whole_run_bound_ms);
    std::printf("%d cycles in %lu ms, %zu dispatches\n", cycles, static_cast<unsigned long>(took),
                host.playback.calls.size());
    EXPECT_EQ(count_lines("foo_kavu: " + com + " opened successfully"), static_cast<std::size_t>(cycles));
    EXPECT_EQ(error_lines(), 0u) << joined_lines();
    EXPECT_GT(host.playback.calls.size(), 0u) << "no code of the stream was ever handled";

    // The page still drives the receiver.
    ASSERT_TRUE(sim.flush());
    host.clear_lines();
    click(IDC_ENABLED);
    ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
        << joined_lines();
    const std::size_t calls = host.playback.calls.size();
    ASSERT_TRUE(sim.send(volume_up_code));
    EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() > calls; }, arrival_timeout_ms));
    click(IDC_ENABLED);
    expect_nothing_left_behind();
}

int timer_ticks = 0;
void CALLBACK count_tick(HWND, UINT, UINT_PTR, DWORD) { ++timer_ticks; }

// A device that sends all the time at the fastest line speed the page offers (115200 baud, about
// 11.5 KB/s): a wrong device on the port, or a receiver on a noisy line. The component must keep up,
// losing nothing, and the thread must go on with its other work. Port notifications are posted
// messages, which the message loop hands out before timers, painting and input: a receiver that reads
// more slowly than the line delivers keeps them waiting for as long as the device sends.
TEST_F(reliability_port, a_device_sending_all_along_at_115200_baud_is_kept_up_with_and_the_thread_stays_responsive) {
    constexpr DWORD watch_ms = 3000;
    constexpr UINT tick_ms = 50;
    constexpr double line_bytes_per_s = 115200.0 / 10;  // 8 data bits, a start and a stop bit
    // Chunks of whole codes with a pause after each: about the line's rate (the send itself takes a
    // little time too, so it comes out somewhat lower).
    constexpr std::size_t codes_per_chunk = 29;
    constexpr unsigned chunk_pause_ms = 10;
    constexpr double least_useful_rate = 0.6 * line_bytes_per_s;

    ASSERT_TRUE(sim.flush());
    open_port();
    ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms))
        << joined_lines();
    const std::size_t calls_at_start = host.playback.calls.size();
    timer_ticks = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, tick_ms, count_tick);
    ASSERT_NE(timer, 0u);
    std::size_t codes_sent = 0;
    const DWORD start = GetTickCount();
    {
        line_stream stream(repeated(volume_up_code, codes_per_chunk), 0, chunk_pause_ms);
        ASSERT_TRUE(stream.connected());
        pump_for(watch_ms);
        stream.stop();
        codes_sent = stream.chunks_sent() * codes_per_chunk;
        EXPECT_FALSE(stream.drained_line()) << "the line filled up: the port is read more slowly than the device sends";
    }
    const DWORD streamed_ms = GetTickCount() - start;
    const int ticks = timer_ticks;
    KillTimer(nullptr, timer);
    const double rate = static_cast<double>(codes_sent * volume_up_code.size()) * 1000.0 / streamed_ms;
    std::printf("%.0f bytes/s for %lu ms: %zu codes sent, %zu handled meanwhile, %d of %lu timer ticks\n", rate,
                static_cast<unsigned long>(streamed_ms), codes_sent, host.playback.calls.size() - calls_at_start, ticks,
                static_cast<unsigned long>(streamed_ms / tick_ms));
    if (rate < least_useful_rate) GTEST_SKIP() << "the simulator did not reach the line's rate (a loaded machine)";

    EXPECT_GE(static_cast<DWORD>(ticks), streamed_ms / tick_ms / 2) << "the thread's timers were kept waiting";
    // Every code arrives whole and is handled once, soon after the device stops.
    EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() - calls_at_start >= codes_sent; }, 1000))
        << host.playback.calls.size() - calls_at_start << " of " << codes_sent << " codes handled";
    pump_for(100);
    EXPECT_EQ(host.playback.calls.size() - calls_at_start, codes_sent);
    EXPECT_LE(timed_close("close_port after the stream"), close_bound_ms);
    expect_nothing_left_behind();
}

// Under hardware flow control a device that never permits sending holds the init-string write. The
// held simulator stops reading, and the init string is far longer than the line's buffers.
TEST_F(reliability_port, a_device_that_never_permits_sending_does_not_hold_open_port_and_the_port_works_once_it_does) {
    const std::string long_init(256 * 1024, 'A');
    cfg_handshake = 1;
    cfg_initstring.set_string(long_init.c_str());
    remember_state();
    ASSERT_TRUE(sim.hold(true));
    ASSERT_TRUE(sim.clear());

    const DWORD start = GetTickCount();
    {
        hang_guard guard("open_port on a line that never permits sending", hang_limit_ms);
        open_port();
    }
    const DWORD took = GetTickCount() - start;
    EXPECT_LE(took, init_write_timeout_ms + open_slack_ms);
    EXPECT_TRUE(has_line("Error: foo_kavu: error while sending initialization string")) << joined_lines();
    EXPECT_FALSE(has_line("foo_kavu: " + com + " opened successfully")) << joined_lines();
    EXPECT_TRUE(g_port.IsOpen()) << "a failed init string must not close the port";

    // The device lets go: what got through arrives, and a button press is handled on the same open port.
    ASSERT_TRUE(sim.hold(false));
    const std::size_t calls = host.playback.calls.size();
    ASSERT_TRUE(sim.send(volume_up_code));
    EXPECT_TRUE(pump_until([&] { return host.playback.calls.size() > calls; }, arrival_timeout_ms))
        << joined_lines();
    EXPECT_LE(timed_close("close_port after the held write"), close_bound_ms);

    // The next open, on a line that now takes bytes, gets the whole init string through.
    ASSERT_TRUE(sim.flush());
    ASSERT_TRUE(sim.clear());
    host.clear_lines();
    {
        hang_guard guard("open_port on a line that takes bytes again", hang_limit_ms);
        open_port();
    }
    EXPECT_TRUE(has_line("foo_kavu: " + com + " opened successfully")) << joined_lines();
    const bytes arrived = sim.received(long_init.size(), arrival_timeout_ms);
    EXPECT_EQ(arrived.size(), long_init.size());
    EXPECT_TRUE(std::all_of(arrived.begin(), arrived.end(), [](std::uint8_t b) { return b == 'A'; }));
    EXPECT_LE(timed_close("close_port after the whole init string"), close_bound_ms);
    expect_nothing_left_behind();
}

}  // namespace
