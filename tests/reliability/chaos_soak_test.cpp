// The chaos soak: a flaky USB serial driver and a restless user, at random but reproducibly from a
// seed. While the simulated receiver streams codes, the matrix's calls fail through the fault layer
// with the drivers' errors at random moments, the device is unplugged and plugged back, the computer
// suspends and resumes, Enabled is ticked off and on, and both pages are opened and closed with
// learning on each. Every step ends with the receiver working again, the line quiet and each code
// accounted for:
//   read whole  a code whose bytes all reached the component through reads that it was given, within
//               one open of the port (the fault layer's read tap);
//   lost        read whole but not dispatched: must be 0;
//   never read  sent, but not read whole: the line dropped it at an unplug, a failed read's result
//               took it, or a close purged it. Not lost by the rule above; counted apart.
// A broken rule names the seed and the step, so the run can be repeated.
//
// KAVU_CHAOS_SEED and KAVU_CHAOS_MINUTES choose the run (bench/run --chaos SEED --minutes N sets
// them); without them it is the fixed-seed run of about a minute that the test suite makes.
#include "port_fixture.h"

#include "host/menu_commands.h"
#include "prefs/buttons_page.h"
#include "receiver/learning.h"
#include "settings/bindings.h"
#include "support/fake_menu.h"
#include "support/win32_faults.h"
#include "support/window_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace reliability;
using call = win32_faults::call;

constexpr std::uint64_t default_seed = 20270104;
constexpr double default_minutes = 1.0;

const struct {
    DWORD code;
    const char* name;
} driver_errors[] = {
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
    {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED"},
    {ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND"},
    {ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES"},
    {ERROR_NOT_ENOUGH_QUOTA, "ERROR_NOT_ENOUGH_QUOTA"},
};
constexpr unsigned error_count = sizeof driver_errors / sizeof driver_errors[0];

// The bounds of the rules (wide: the machine is shared).
constexpr DWORD working_again_ms = 20000;  // from the end of a step's disturbance to a working receiver
constexpr DWORD quiet_ms = 400;            // nothing read nor dispatched for this long: the line is quiet
constexpr DWORD quiet_bound_ms = 15000;
constexpr DWORD step_hang_ms = 90000;
constexpr std::size_t codes_per_chunk = 8;
constexpr unsigned most_broken_rules = 5;  // the run stops after these
// What the heap may grow by over the run: the C run time's and Wine's caches, never a leak per step.
constexpr std::size_t heap_slack_bytes = 512 * 1024;

// splitmix64: the same numbers on every compiler and architecture.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo ... hi, both included.
    unsigned between(unsigned lo, unsigned hi) { return lo + static_cast<unsigned>(next() % (hi - lo + 1)); }
    bool chance(unsigned percent) { return between(1, 100) <= percent; }

private:
    std::uint64_t state_;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}
double env_real(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const double value = std::strtod(text, nullptr);
    return value > 0 ? value : fallback;
}

// Busy bytes of every heap of the process.
std::size_t heap_in_use() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    std::size_t busy = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

std::string g_window_classes;  // of the last count, for a report
void note_class(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    g_window_classes += " " + narrow(name);
}
BOOL CALLBACK count_child(HWND window, LPARAM count) {
    ++*reinterpret_cast<unsigned*>(count);
    note_class(window);
    return TRUE;
}
BOOL CALLBACK count_top_level(HWND window, LPARAM count) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) return TRUE;
    ++*reinterpret_cast<unsigned*>(count);
    note_class(window);
    EnumChildWindows(window, count_child, count);
    return TRUE;
}
// Windows of this process: top-level ones with their children, and message-only ones.
unsigned windows_of_process() {
    unsigned count = 0;
    g_window_classes.clear();
    EnumWindows(count_top_level, reinterpret_cast<LPARAM>(&count));
    for (HWND w : windows_of_process(HWND_MESSAGE, nullptr, nullptr)) {
        ++count;
        note_class(w);
    }
    return count;
}

struct resources {
    process_state process;
    std::size_t heap = 0;
    unsigned windows = 0;
    std::string classes;

    static resources now() {
        resources r{process_state::now(), heap_in_use(), windows_of_process(), {}};
        r.classes = g_window_classes;
        return r;
    }
};

const char* const step_names[] = {"stream",   "unplug",       "suspend",     "toggle",
                                  "kavu page learns", "Buttons page learns", "faults at an open"};
enum step_kind { stream_only, unplug_replug, suspend_resume, toggle_enabled, kavu_learning, buttons_learning,
                 open_faults, step_kinds };

constexpr GUID play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};
constexpr GUID menu_root = {0x0c0c0c0c, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// The learn buttons of the kavu page that the soak uses: every one but volume up, whose code streams.
const int learn_buttons[] = {IDC_LEARN_PLAY, IDC_LEARN_PAUSE, IDC_LEARN_STOP, IDC_LEARN_PREVIOUS, IDC_LEARN_NEXT,
                             IDC_LEARN_NEXT_RANDOM, IDC_LEARN_VOLUME_DOWN, IDC_LEARN_MUTE, IDC_LEARN_FORWARD,
                             IDC_LEARN_BACKWARD};

class chaos_soak : public reliability_port {
protected:
    void SetUp() override {
        reliability_port::SetUp();
        cfg_enabled = true;
        // Short waits, so that a minute holds many steps; the back-off is kept, with a low limit.
        g_recovery_timing.first_delay_ms = 100;
        g_recovery_timing.probe_interval_ms = 100;
        g_recovery_timing.max_delay_ms = 1600;
        g_recovery_timing.stable_ms = 2000;
        g_recovery_timing.resume_delay_ms = 200;
        saved_codes = cfg_ircodes;
        cfg_bindings.clear();
        menu_commands::forget();
        commands.parent = mainmenu_groups::playback;
        commands.commands = {{play_or_pause, "Play or pause"}};
        host.menu_commands = {&commands};
        host.menu_groups = {&playback_group};
    }
    void TearDown() override {
        close_buttons_page();
        close_page();
        close_port();
        stop_power_watch();
        pump_for(50);
        g_recovery_timing = recovery_timing{};
        g_second_press_ms = 4000;
        cfg_ircodes = saved_codes;
        cfg_bindings.clear();
        menu_commands::forget();
        reliability_port::TearDown();
    }

    // --- the main thread's loop, timed ---------------------------------------------------------------

    // A call on the main thread, timed as a block of it.
    template <typename F>
    void on_main(F&& f) {
        const ULONGLONG start = GetTickCount64();
        f();
        note_block(GetTickCount64() - start);
        watch();
    }
    void note_block(ULONGLONG ms) {
        if (ms > longest_block_ms) longest_block_ms = ms;
    }
    // Dispatches messages until done() or the time-out, timing each dispatch, watching the waiting
    // notifications and the port's comings and goings.
    template <typename D>
    bool pump(D&& done, DWORD timeout_ms) {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                const ULONGLONG start = GetTickCount64();
                TranslateMessage(&message);
                DispatchMessageW(&message);
                note_block(GetTickCount64() - start);
                watch();
                if (GetTickCount64() >= deadline) break;
            }
            watch();
            if (done()) return true;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10)),
                                      QS_ALLINPUT);
        }
    }
    void pump_ms(DWORD ms) {
        pump([] { return false; }, ms);
    }
    void watch() {
        const unsigned waiting = faults->posts_waiting(WM_KAVU_PORT);
        if (waiting > most_waiting) most_waiting = waiting;
        const bool open = g_port.IsOpen();
        const ULONGLONG now = GetTickCount64();
        if (was_open && !open) {
            went_at = now;
            // The port closed in what just ran: what it had read and not dispatched is accounted now.
            account(closing_on_purpose);
            closing_on_purpose = false;
        }
        if (!was_open && open && went_at != 0) {
            recoveries[step_names[current]].push_back(static_cast<unsigned>(now - went_at));
            went_at = 0;
        }
        was_open = open;
    }

    // --- rules -------------------------------------------------------------------------------------

    void broken(const std::string& what) {
        ++broken_rules;
        const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" +
                                  step_names[current] + ")";
        std::printf("chaos: BROKEN RULE at %s: %s\n", where.c_str(), what.c_str());
        std::printf("chaos: repeat with: bench/run --chaos %llu --minutes %.2f\n", static_cast<unsigned long long>(seed),
                    minutes);
        std::fflush(stdout);
        std::string seen;
        for (const std::string& line : lines())
            if (line.find("volume up command") == std::string::npos) seen += "\n    " + line;
        std::printf("chaos:   this step's lines but the volume-up ones:%s\n", seen.c_str());
        std::printf("chaos:   faults made in this step:%s\n", step_faults().c_str());
        std::fflush(stdout);
        ADD_FAILURE() << where << ": " << what;
    }

    // The receiver works: open, or brought back as a user would (Enabled ticked again) when an open
    // failed and nothing will try again by itself.
    void working_again() {
        const ULONGLONG deadline = GetTickCount64() + working_again_ms;
        // A resume reopens after its delay, a loss after its probing.
        if (pump([] { return g_port.IsOpen(); }, g_recovery_timing.resume_delay_ms + 1500)) return;
        while (GetTickCount64() < deadline) {
            const DWORD left = static_cast<DWORD>(deadline - GetTickCount64());
            pump([] { return g_port.IsOpen() || !port_recovery_active(); }, left);
            if (g_port.IsOpen()) return;
            if (port_recovery_active()) continue;
            // A failed open is not retried: the user ticks Enabled off and on.
            ++user_reopens;
            on_main([] {
                close_port();
                open_port();
            });
            if (pump([] { return g_port.IsOpen(); }, 200)) return;
        }
        broken("the receiver did not work again within " + std::to_string(working_again_ms) + " ms");
    }

    // Waits until nothing is read or dispatched for quiet_ms, then accounts for this step's codes.
    void settle_and_account(std::size_t sent) {
        std::size_t tapped = faults->tapped_bytes();
        std::size_t calls = host.playback.calls.size();
        ULONGLONG quiet_since = GetTickCount64();
        const ULONGLONG deadline = quiet_since + quiet_bound_ms;
        while (GetTickCount64() - quiet_since < quiet_ms) {
            if (GetTickCount64() >= deadline) {
                broken("the line did not go quiet");
                break;
            }
            pump_ms(20);
            const std::size_t t = faults->tapped_bytes(), c = host.playback.calls.size();
            if (t != tapped || c != calls) {
                tapped = t;
                calls = c;
                quiet_since = GetTickCount64();
            }
        }
        totals_sent += sent;
        account(false);
        for (const std::string& line : lines()) {
            if (line.rfind("Error: ", 0) == 0) ++error_lines_seen;
            if (line.rfind("Error: foo_kavu: lost port ", 0) == 0) ++losses;
        }
        // Given back whole, so that the heap's figures show the component's, not these lists'.
        for (fake_console* console : host.consoles) {
            std::vector<std::string>().swap(console->lines);
            std::vector<t_size>().swap(console->lengths);
        }
        std::vector<std::string>().swap(commands.calls);
    }
    // The codes read whole and dispatched since the last account. A close made on purpose (Enabled
    // ticked off, a suspend) drops what the listener had read and the main thread had not yet taken:
    // those are counted apart. Any other difference is a code lost.
    void account(bool deliberate_close) {
        std::size_t read_whole = 0;
        const win32_faults::read_tap tap = faults->take_tap();
        for (const win32_faults::tap_piece& piece : tap.pieces) {
            if (piece.opened) carry.clear();
            carry.insert(carry.end(), piece.bytes.begin(), piece.bytes.end());
            read_whole += take_whole_codes(carry);
        }
        destroyed_bytes += tap.destroyed;
        std::size_t dispatched = 0;
        for (const std::string& c : host.playback.calls) {
            if (c == "volume_up") ++dispatched;
            else ++other_calls;
        }
        std::vector<std::string>().swap(host.playback.calls);
        totals_read += read_whole;
        totals_dispatched += dispatched;
        if (dispatched < read_whole && deliberate_close) {
            totals_dropped_at_close += read_whole - dispatched;
        } else if (dispatched < read_whole) {
            totals_lost += read_whole - dispatched;
            broken(std::to_string(read_whole - dispatched) + " codes read whole and not dispatched (" +
                   std::to_string(read_whole) + " read, " + std::to_string(dispatched) + " dispatched)");
        } else if (dispatched > read_whole) {
            broken(std::to_string(dispatched - read_whole) + " codes dispatched that were never read whole");
        }
    }

    // Counts the whole codes at the front of the bytes and keeps only what may still begin one.
    static std::size_t take_whole_codes(std::vector<std::uint8_t>& bytes) {
        std::size_t found = 0, at = 0, rest = 0;
        const std::size_t n = volume_up_code.size();
        while (at + n <= bytes.size()) {
            if (std::equal(volume_up_code.begin(), volume_up_code.end(), bytes.begin() + at)) {
                ++found;
                at += n;
                rest = at;
            } else {
                ++at;
            }
        }
        // What follows the last code, of which at most a code's length less one can still begin one.
        std::size_t keep_from = std::max(rest, bytes.size() >= n ? bytes.size() - (n - 1) : 0);
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep_from));
        return found;
    }

    // --- faults --------------------------------------------------------------------------------------

    // A fault arranged on a call at random: its error, after how many calls, and how often.
    void arrange_fault(call which) {
        collect_fault(which);
        const unsigned e = random->between(0, error_count - 1);
        const unsigned skip = random->between(0, 4), times = random->between(1, 3);
        const std::wstring device = which == win32_faults::create_file ? wide(com) : L"";
        const UINT message = which == win32_faults::post_message ? (random->chance(50) ? WM_KAVU_PORT : 0u) : 0u;
        faults->fail(which, driver_errors[e].code, skip, times, device, message);
        failed_at_step[which] = 0;
        armed_error[which] = static_cast<int>(e);
        ++arranged;
    }
    // The faults made since the step began, for a broken rule's report.
    std::string step_faults() const {
        std::string out;
        for (unsigned c = 0; c < win32_faults::call_count; ++c) {
            const unsigned now = faults->failed(static_cast<call>(c)) - (armed_error[c] >= 0 ? failed_at_step[c] : 0);
            if (armed_error[c] >= 0 && now)
                out += std::string(" ") + win32_faults::name_of(static_cast<call>(c)) + " " + driver_errors[armed_error[c]].name +
                       " x" + std::to_string(now);
        }
        return out.empty() ? " none still arranged" : out;
    }
    // Counts what an arranged fault made so far, before it is replaced or cleared.
    void collect_fault(call which) {
        if (armed_error[which] < 0) return;
        made[{which, static_cast<unsigned>(armed_error[which])}] += faults->failed(which);
        armed_error[which] = -1;
    }
    void clear_faults() {
        for (unsigned c = 0; c < win32_faults::call_count; ++c) collect_fault(static_cast<call>(c));
        faults->clear_failures();
    }

    // --- the steps ---------------------------------------------------------------------------------

    void open_kavu_page() {
        if (!page) on_main([this] { open_page(); });
    }
    void close_kavu_page() {
        if (page) on_main([this] { close_page(); });
    }
    void close_buttons_page() {
        if (buttons_window) {
            const HWND w = buttons_window;
            buttons_window = nullptr;
            on_main([w] { DestroyWindow(w); });
        }
    }

    void run_step(step_kind kind) {
        current = kind;
        for (unsigned c = 0; c < win32_faults::call_count; ++c) failed_at_step[c] = faults->failed(static_cast<call>(c));
        char what[128];
        std::snprintf(what, sizeof what, "seed %llu step %u (%s)", static_cast<unsigned long long>(seed), step,
                      step_names[kind]);
        hang_guard guard(what, step_hang_ms);
        // The step's own numbers, from the seed and its number only: whatever an earlier step met,
        // step N of a seed is the same step.
        random_source details(seed ^ (0xD1B54A32D192ED03ull * (step + 1)));
        random = &details;
        const long long heap_before = static_cast<long long>(heap_in_use());
        switch (kind) {
            case kavu_learning: learn_on_kavu_page(); break;
            case buttons_learning: learn_on_buttons_page(); break;
            default: disturb_while_streaming(kind); break;
        }
        heap_by_kind[kind] += static_cast<long long>(heap_in_use()) - heap_before;
        random = nullptr;
    }

    void disturb_while_streaming(step_kind kind) {
        // A fault or two on calls of the matrix, at random moments of what follows.
        const unsigned arranged_now = random->between(0, 2);
        for (unsigned i = 0; i < arranged_now; ++i) arrange_fault(static_cast<call>(random->between(0, win32_faults::call_count - 1)));
        if (kind == open_faults) arrange_fault(static_cast<call>(random->between(0, win32_faults::set_comm_timeouts)));
        std::size_t sent = 0;
        {
            line_stream stream(repeated(volume_up_code, codes_per_chunk), 0, random->between(1, 20));
            if (!stream.connected()) {
                broken("no stream from the simulator");
                return;
            }
            pump_ms(random->between(50, 800));
            switch (kind) {
                case unplug_replug:
                    if (!sim.unplug()) broken("the simulator could not unplug");
                    pump_ms(random->between(0, 1500));
                    if (!sim.replug()) broken("the simulator could not plug back");
                    break;
                case suspend_resume:
                    closing_on_purpose = g_port.IsOpen();
                    faults->power_event(PBT_APMSUSPEND);
                    pump_ms(random->between(0, 800));
                    faults->power_event(PBT_APMRESUMEAUTOMATIC);
                    if (random->chance(50)) faults->power_event(PBT_APMRESUMESUSPEND);
                    break;
                case toggle_enabled:
                case open_faults:
                    open_kavu_page();
                    if (!enabled(IDC_ENABLED) || !checked(IDC_ENABLED)) break;  // the page's own view
                    closing_on_purpose = g_port.IsOpen();
                    on_main([this] { click(IDC_ENABLED); });
                    closing_on_purpose = false;
                    pump_ms(random->between(0, 500));
                    on_main([this] { click(IDC_ENABLED); });
                    if (random->chance(50)) close_kavu_page();
                    break;
                default: break;
            }
            pump_ms(random->between(100, 1200));
            stream.stop();
            sent = stream.chunks_sent() * codes_per_chunk;
        }
        // The disturbance is over; what was arranged and not yet made stays for the next steps.
        closing_on_purpose = false;
        working_again();
        settle_and_account(sent);
    }

    // Codes that learning takes; never the streamed one.
    sim_client::bytes learning_code() {
        std::uint8_t b = static_cast<std::uint8_t>(0x40 + learned_codes++ % 0x60);
        // The Buttons page's second press flips the top bit: neither may be the streamed 09.
        if ((b & 0x7F) == volume_up_code[2]) b = static_cast<std::uint8_t>(0x40 + learned_codes++ % 0x60);
        return {0x20, 0xDF, b, static_cast<std::uint8_t>(~b)};
    }

    // The line quiet, and no fault arranged: learning takes whatever comes first.
    void before_learning() {
        clear_faults();
        working_again();
        settle_and_account(0);
        sim.flush();
    }

    void learn_on_kavu_page() {
        before_learning();
        open_kavu_page();
        const int button = learn_buttons[random->between(0, sizeof learn_buttons / sizeof learn_buttons[0] - 1)];
        if (!enabled(button)) {
            broken("the learn button is not enabled with the port open");
            return;
        }
        on_main([&] { click(button); });
        const sim_client::bytes code = learning_code();
        if (!sim.send(code)) broken("the simulator could not send");
        if (!pump([] { return g_learning_target == 0; }, arrival_timeout_ms)) {
            broken("the kavu page did not learn " + to_hex(code));
            on_main([&] { click(button); });
        } else {
            ++learned_kavu;
        }
        if (random->chance(70)) close_kavu_page();
        cfg_ircodes = saved_codes;  // the streamed code stays the only one that fires
        settle_and_account(0);
    }

    void learn_on_buttons_page() {
        before_learning();
        if (!buttons_window) {
            on_main([this] {
                buttons_window = buttons.create(parent);
                if (buttons_window) ShowWindow(buttons_window, SW_SHOWNA);
            });
            if (!buttons_window) {
                broken("the Buttons page did not open");
                return;
            }
        }
        const std::size_t before = cfg_bindings.count();
        const HWND list = GetDlgItem(buttons_window, IDC_BINDING_COMMAND);
        const int entries = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
        int pick = -1;
        for (int i = 0; i < entries && pick < 0; ++i) {
            wchar_t text[128] = {};
            if (SendMessageW(list, CB_GETLBTEXTLEN, i, 0) < 127) SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            if (std::wstring(text) == L"Playback / Play or pause") pick = i;
        }
        if (pick < 0) {
            broken("the Buttons page offers no Playback / Play or pause");
            return;
        }
        on_main([&] {
            SendMessageW(list, CB_SETCURSEL, pick, 0);
            SendMessageW(buttons_window, WM_COMMAND, MAKEWPARAM(IDC_BINDING_COMMAND, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            const HWND add = GetDlgItem(buttons_window, IDC_BINDING_ADD);
            if (IsWindowEnabled(add)) SendMessageW(add, BM_CLICK, 0, 0);
        });
        if (!g_learning_binding) {
            broken("Add on the Buttons page did not start learning");
            return;
        }
        // A toggling remote: a press, then the other code of the same button.
        const sim_client::bytes first = learning_code();
        sim_client::bytes second = first;
        second[2] = static_cast<std::uint8_t>(second[2] ^ 0x80);
        second[3] = static_cast<std::uint8_t>(~second[2]);
        if (!sim.send(first)) broken("the simulator could not send");
        pump_ms(random->between(300, 800));
        if (!sim.send(second)) broken("the simulator could not send");
        if (!pump([] { return !g_learning_binding; }, arrival_timeout_ms + g_second_press_ms)) {
            broken("the Buttons page did not end learning " + to_hex(first) + " / " + to_hex(second));
        } else if (cfg_bindings.count() != before + 2) {
            broken("the Buttons page kept " + std::to_string(cfg_bindings.count() - before) + " bindings of " +
                   to_hex(first) + " / " + to_hex(second) + ", not 2");
        } else {
            ++learned_buttons;
        }
        if (random->chance(70)) close_buttons_page();
        if (!buttons_window) cfg_bindings.clear();  // the list does not grow from step to step
        settle_and_account(0);
    }

    void print_report(const resources& before, const resources& after, ULONGLONG took_ms) {
        std::printf("chaos: seed %llu, %.2f minutes asked, %u steps in %.1f s\n", static_cast<unsigned long long>(seed),
                    minutes, step, took_ms / 1000.0);
        std::printf("chaos: steps:");
        for (unsigned k = 0; k < step_kinds; ++k) std::printf(" %s %u%s", step_names[k], steps_of[k], k + 1 < step_kinds ? "," : "\n");
        unsigned all = 0;
        for (const auto& m : made) all += m.second;
        std::printf("chaos: faults made %u (of %u arranged; an arranged fault whose call did not come in time makes none):\n",
                    all, arranged);
        for (const auto& m : made)
            if (m.second)
                std::printf("chaos:   %-20s %-27s %u\n", win32_faults::name_of(m.first.first), driver_errors[m.first.second].name,
                            m.second);
        std::printf("chaos: codes sent %zu, read whole %zu, dispatched %zu; lost (read whole before a fault, not "
                    "dispatched) %zu\n", totals_sent, totals_read, totals_dispatched, totals_lost);
        std::printf("chaos: not lost by that rule: never read whole %zu (the line dropped them at an unplug or a close, "
                    "or a failed read's result took them: %zu bytes); read, then dropped by Enabled ticked off or a "
                    "suspend %zu\n", totals_sent > totals_read ? totals_sent - totals_read : 0, destroyed_bytes,
                    totals_dropped_at_close);
        std::printf("chaos: learned: %u on the kavu page, %u button pairs on the Buttons page\n", learned_kavu, learned_buttons);
        std::printf("chaos: ports lost %u, error lines %u, Enabled ticked again by the user after a failed open %u\n",
                    losses, error_lines_seen, user_reopens);
        for (const auto& r : recoveries) {
            std::vector<unsigned> t = r.second;
            std::sort(t.begin(), t.end());
            std::printf("chaos: recoveries after %-19s %4zu: min %u ms, median %u ms, max %u ms\n", r.first.c_str(), t.size(),
                        t.front(), t[t.size() / 2], t.back());
        }
        std::printf("chaos: longest block of the main thread %llu ms; most port notifications waiting at once %u\n",
                    static_cast<unsigned long long>(longest_block_ms), most_waiting);
        std::printf("chaos: before: threads %u, handles %u, serial ports %u, heap %zu bytes, windows %u\n",
                    before.process.threads, before.process.handles, before.process.serial_ports, before.heap, before.windows);
        std::printf("chaos: after:  threads %u, handles %u, serial ports %u, heap %zu bytes, windows %u\n",
                    after.process.threads, after.process.handles, after.process.serial_ports, after.heap, after.windows);
        std::printf("chaos: heap change over the steps of each kind, bytes:");
        for (unsigned k = 0; k < step_kinds; ++k) std::printf(" %s %+lld%s", step_names[k], heap_by_kind[k], k + 1 < step_kinds ? "," : "\n");
        std::printf("chaos: broken rules %u\n", broken_rules);
        std::fflush(stdout);
    }

    fake_menu_commands commands;
    fake_menu_group playback_group{mainmenu_groups::playback, menu_root, "Playback"};
    service_impl_single_t<buttons_page> buttons;
    HWND buttons_window = nullptr;
    t_ircodes saved_codes{};

    win32_faults* faults = nullptr;
    random_source* random = nullptr;
    std::uint64_t seed = 0;
    double minutes = 0;
    unsigned step = 0;
    step_kind current = stream_only;
    unsigned steps_of[step_kinds] = {};
    long long heap_by_kind[step_kinds] = {};  // what the heap grew by over the steps of each kind

    int armed_error[win32_faults::call_count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    unsigned failed_at_step[win32_faults::call_count] = {};
    std::map<std::pair<call, unsigned>, unsigned> made;
    unsigned arranged = 0;

    std::vector<std::uint8_t> carry;
    std::size_t totals_sent = 0, totals_read = 0, totals_dispatched = 0, totals_lost = 0;
    std::size_t destroyed_bytes = 0, other_calls = 0;
    unsigned learned_codes = 0;  // makes each learned code differ from the bindings kept
    unsigned learned_kavu = 0, learned_buttons = 0, losses = 0, error_lines_seen = 0, user_reopens = 0;
    std::map<std::string, std::vector<unsigned>> recoveries;
    ULONGLONG longest_block_ms = 0;
    unsigned most_waiting = 0;
    bool was_open = false;
    bool closing_on_purpose = false;  // a click of Enabled off or a suspend is on its way
    std::size_t totals_dropped_at_close = 0;
    ULONGLONG went_at = 0;
    unsigned broken_rules = 0;
};
static_assert(win32_faults::call_count == 12, "armed_error starts with one entry per call");

TEST_F(chaos_soak, random_faults_unplugs_suspends_toggles_and_learning_while_codes_stream_lose_no_code_read) {
    seed = env_number("KAVU_CHAOS_SEED", default_seed);
    minutes = env_real("KAVU_CHAOS_MINUTES", default_minutes);
    win32_faults layer;
    random_source kinds(seed);  // the kind of each step
    faults = &layer;
    start_power_watch();
    ASSERT_TRUE(layer.registered());
    ASSERT_TRUE(sim.flush());
    layer.tap_reads(true);
    open_port();
    ASSERT_TRUE(pump_until([this] { return has_line("foo_kavu: OK received"); }, arrival_timeout_ms)) << joined_lines();
    was_open = g_port.IsOpen();

    // Each kind once before the baseline: Wine and the run time keep what their first use sets up.
    for (unsigned k = 0; k < step_kinds && broken_rules == 0; ++k) run_step(static_cast<step_kind>(k));
    clear_faults();
    close_kavu_page();
    close_buttons_page();
    cfg_bindings.clear();
    working_again();
    settle_and_account(0);
    const resources before = resources::now();

    const ULONGLONG start = GetTickCount64();
    const ULONGLONG end = start + static_cast<ULONGLONG>(minutes * 60000.0);
    // Weights of the kinds: mostly faults while streaming, the rest now and then.
    const unsigned weights[step_kinds] = {30, 14, 14, 14, 8, 8, 12};
    while (GetTickCount64() < end && broken_rules < most_broken_rules) {
        ++step;
        unsigned roll = kinds.between(1, 100), k = 0;
        while (k + 1 < step_kinds && roll > weights[k]) roll -= weights[k++];
        ++steps_of[k];
        run_step(static_cast<step_kind>(k));
    }
    const ULONGLONG took = GetTickCount64() - start;

    current = stream_only;
    clear_faults();
    close_kavu_page();
    close_buttons_page();
    cfg_bindings.clear();
    working_again();
    settle_and_account(0);
    const resources after = resources::now();
    print_report(before, after, took);

    EXPECT_EQ(totals_lost, 0u);
    EXPECT_EQ(other_calls, 0u) << "commands other than volume up fired";
    EXPECT_GT(totals_dispatched, 0u);
    EXPECT_GT(step, 0u);
    EXPECT_TRUE(nothing_left_behind(before.process, after.process));
    EXPECT_EQ(after.windows, before.windows) << "before:" << before.classes << "\nafter:" << after.classes;
    EXPECT_LE(after.heap, before.heap + heap_slack_bytes);
    EXPECT_EQ(broken_rules, 0u);
    layer.tap_reads(false);
    faults = nullptr;
}

}  // namespace

namespace {

// Found by the soak (seed 4242, step 36, a toggle of Enabled): a port opened while a code was on its
// way takes the tail of that code first, then the receiver's OK, then the next code. The reply is
// taken only once OK stands at the window's start, that is when the next code's first two bytes have
// pushed the stray bytes out. The reply takes only its own two bytes out of the window, so that the
// code they began still fires.
TEST_F(chaos_soak, a_code_after_the_receivers_ok_that_follows_stray_bytes_fires) {
    const bytes cases[] = {
        {'O', 'K', 0x20, 0xDF, 0x09, 0xF6},
        {0xF6, 'O', 'K', 0x20, 0xDF, 0x09, 0xF6},
        {0x09, 0xF6, 'O', 'K', 0x20, 0xDF, 0x09, 0xF6},
    };
    ASSERT_TRUE(sim.set_ok(false));  // the OK comes with the bytes below, after the tail
    for (const bytes& c : cases) {
        SCOPED_TRACE(to_hex(c));
        ASSERT_TRUE(sim.flush());
        host.clear_lines();
        host.playback.calls.clear();
        open_port();
        ASSERT_TRUE(g_port.IsOpen()) << joined_lines();
        ASSERT_TRUE(sim.send(c));
        EXPECT_TRUE(pump_until([this] { return !host.playback.calls.empty(); }, arrival_timeout_ms)) << joined_lines();
        EXPECT_TRUE(has_line("foo_kavu: OK received")) << joined_lines();
        close_port();
    }
    ASSERT_TRUE(sim.set_ok(true));
}

}  // namespace

namespace {

// The soak's read tap keeps a read's buffer only while the read may still be collected. A read that
// never started, or whose port was closed without its result being asked for (the listener's close
// does so), leaves nothing behind: its buffer (the listener's is on its thread's stack) can be gone
// when the address of its OVERLAPPED is used again for another port's transfer. The soak once crashed
// copying from such a buffer, pinned to two busy cores.
TEST_F(chaos_soak, the_read_tap_takes_nothing_from_a_read_that_is_over_when_its_overlapped_is_used_again) {
    win32_faults layer;
    layer.tap_reads(true);
    const std::wstring path = L"\\\\.\\" + sim_client::com_name();
    const auto open_line = [&path] {
        return CSerial::Handle(g_win32.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    };
    const CSerial::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const CSerial::Handle not_a_port(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event && not_a_port);
    std::uint8_t buffer[16] = {0xA5, 0xA5};
    const char* const cases[] = {"a read that never started", "a read whose port was closed uncollected"};
    for (const char* how : cases) {
        SCOPED_TRACE(how);
        OVERLAPPED io{};
        io.hEvent = event.get();
        ResetEvent(event.get());
        if (how == cases[0]) {
            ASSERT_FALSE(g_win32.ReadFile(not_a_port.get(), buffer, 2, nullptr, &io));
            ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        } else {
            CSerial::Handle line = open_line();
            ASSERT_NE(line.get(), INVALID_HANDLE_VALUE);
            ASSERT_FALSE(g_win32.ReadFile(line.get(), buffer, 2, nullptr, &io));
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            g_win32.CancelIoEx(line.get(), &io);
            ASSERT_EQ(WaitForSingleObject(event.get(), 5000), WAIT_OBJECT_0);
        }
        const std::size_t tapped = layer.tapped_bytes();
        // Another transfer with the same OVERLAPPED: a write of the line opened anew.
        CSerial::Handle line = open_line();
        ASSERT_NE(line.get(), INVALID_HANDLE_VALUE);
        io = OVERLAPPED{};
        io.hEvent = event.get();
        ResetEvent(event.get());
        const char written[] = "IR";
        if (!g_win32.WriteFile(line.get(), written, 2, nullptr, &io)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        DWORD count = 0;
        ASSERT_TRUE(g_win32.GetOverlappedResult(line.get(), &io, &count, TRUE));
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(layer.tapped_bytes(), tapped) << "the write was taken for the earlier read";
    }
    ASSERT_TRUE(sim.clear());
}

}  // namespace
