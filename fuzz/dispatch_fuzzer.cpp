// fuzz_dispatch: receiver byte streams against the code window, the dispatch and learning mode, with a
// scripted clock, checked against a reference model of the matching rule.
//
// The input decodes into settings (code length, possibly damaged: 0, negative, more than 8; command
// delay, any 32-bit value; eleven codes, often sharing bytes or whole codes), a start time and a
// playback state, then into a script of events: bytes arriving at the port (each with the milliseconds
// that pass before it is read), port notifications, port opens and closes, learn buttons clicked on a
// page, the page going away, time passing, settings changing, bindings changing (of the eleven or of the
// player's main-menu commands, under the eleven in list order), main-menu commands going away or being
// disabled, and notifications whose playback-control lookup fails. Every event is applied both to the component and to the model below, which is written
// from the matching rule alone; after each event the console lines and playback calls (one log, in
// order), the code window, the last command time, the reply flag, the learning target, the code table,
// the clock and the port's queue must agree.
#include "fuzz/check.h"
#include "fuzz/native_host.h"
#include "host/menu_commands.h"
#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/learning.h"
#include "settings/bindings.h"
#include "settings/settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

// Natively the receiver window's file, which holds the Win32 defaults, is not built: the harness is
// the platform.
receiver_seams g_receiver_seams = {nullptr, nullptr, nullptr};

namespace {

constexpr unsigned slots = 11;
constexpr unsigned slot_bytes = 8;

struct pending_byte {
    std::uint8_t value;
    std::uint32_t advance;  // milliseconds that pass before the byte is read
};

// The outside of the component: the port's queue, the clock, the player, the page. The component and
// the model each have their own, driven by the same events.
struct world {
    std::deque<pending_byte> port;
    bool port_open = false;
    std::uint32_t clock = 0;
    std::uint32_t action_cost = 0;  // milliseconds each playback call takes
    player_state player = player_state::stopped;
    bool page = false;              // a page exists and its learning seams are installed
    bool checked[slots] = {};       // learn buttons' check marks, by position in the learning order
    int playback_instances = 1;
    // The Buttons page's two presses: which it waits for (0 none, 1 the first, 2 the second), the first
    // press's code and the tick count of its last arrival. The same code within the command delay of
    // that arrival is the first press still held: the page waits on.
    int press = 0;
    std::uint8_t first[slot_bytes] = {};
    std::uint32_t first_last_at = 0;
};

// The delay as used: a negative one is none; none is longer than ten seconds.
std::uint32_t used_delay_of(std::int32_t delay) {
    return delay <= 0 ? 0u : delay >= 10000 ? 10000u : static_cast<std::uint32_t>(delay);
}

// What the Buttons page does with a learned code (null for zeros), and whether it waits for one more.
bool page_takes_code(world& w, const std::uint8_t* code, std::uint32_t length, std::uint32_t delay_ms) {
    if (w.press == 0) return false;
    if (!code) {
        w.press = 0;
        return false;
    }
    if (w.press == 1) {
        std::memcpy(w.first, code, length);
        w.first_last_at = w.clock;
        w.press = 2;
        return true;
    }
    if (std::memcmp(code, w.first, length) == 0 && w.clock - w.first_last_at <= delay_ms) {
        w.first_last_at = w.clock;
        return true;
    }
    w.press = 0;
    return false;
}

// ----- The reference model -----

enum action_t { act_play, act_stop, act_next, act_random, act_previous, act_back, act_forward, act_up, act_down,
                act_pause, act_mute };
struct model_row {
    unsigned slot;
    const char* line;
    action_t action;
    bool one_shot;
};
// Comparison order.
const model_row model_rows[] = {
    {0, "foo_kavu: play command received", act_play, true},
    {2, "foo_kavu: stop command received", act_stop, true},
    {3, "foo_kavu: next track command received", act_next, true},
    {5, "foo_kavu: next random track command received", act_random, true},
    {4, "foo_kavu: previous track command received", act_previous, true},
    {6, "foo_kavu: seek backward command received", act_back, false},
    {7, "foo_kavu: seek forward command received", act_forward, false},
    {8, "foo_kavu: volume up command received", act_up, false},
    {9, "foo_kavu: volume down command received", act_down, false},
    {1, "foo_kavu: pause command received", act_pause, true},
    {10, "foo_kavu: mute command received", act_mute, true},
};

struct model_button {
    int id;
    std::int32_t target;
    unsigned slot;
    const char* line;
};
// The order in which the learning step looks at the buttons.
const model_button model_buttons[slots] = {
    {1011, 1, 0, "foo_kavu: learning play button..."},
    {1013, 3, 2, "foo_kavu: learning stop button..."},
    {1012, 2, 1, "foo_kavu: learning pause button..."},
    {1015, 4, 3, "foo_kavu: learning next track button..."},
    {1016, 5, 5, "foo_kavu: learning next random track button..."},
    {1014, 6, 4, "foo_kavu: learning previous track button..."},
    {1027, 8, 6, "foo_kavu: learning backward seek button..."},
    {1026, 7, 7, "foo_kavu: learning forward seek button..."},
    {1017, 9, 8, "foo_kavu: learning volume up button..."},
    {1018, 10, 9, "foo_kavu: learning volume down button..."},
    {1019, 11, 10, "foo_kavu: learning mute button..."},
};

// The player's three main-menu commands (see native_menu) and a fourth GUID that no service offers.
constexpr unsigned menu_commands_offered = native_menu::command_count;
const char* const command_names[menu_commands_offered] = {"Play or pause", "Stop", "Volume up"};
const char* const command_guid_texts[menu_commands_offered + 1] = {
    "{8DEBC44E-EDA2-48D4-8696-31FC29D1F383}", "{C3378028-165F-4374-966C-2FA2E0FCD3A8}",
    "{A313E630-A04A-4AE8-B5B4-0A944AC964FF}", "{01020304-0506-0708-090A-0B0C0D0E0F10}"};
constexpr GUID removed_command = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

std::string hex_text(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    char text[4];
    for (std::size_t k = 0; k < count; ++k) {
        std::snprintf(text, sizeof text, "%02x ", bytes[k]);
        out += text;
    }
    return out;
}

struct model_binding {
    std::uint8_t code[slot_bytes];
    bool menu;         // a main-menu command, else one of the eleven
    unsigned slot;     // one of the eleven
    unsigned command;  // 0 ... 2 the service's commands, 3 one that no service offers
    bool repeats;
};
struct model_command {
    bool present = true;
    bool disabled = false;
};

struct model_t {
    world w;
    bool learning_binding = false;  // the Buttons page waits for a press
    std::vector<model_binding> bindings;
    model_command menu[menu_commands_offered];
    std::vector<std::string> log;
    std::uint8_t window[slot_bytes] = {};
    std::uint32_t length = 0;
    std::uint32_t capacity = 8;
    std::uint32_t last = 0;
    bool ok = false;
    std::int32_t target = 0;
    std::uint8_t codes[slots][slot_bytes] = {};
    std::int32_t code_length = 4;
    std::int32_t delay = 200;
    // The press that a capture took: its code, and when it last arrived.
    bool held = false;
    std::uint8_t held_code[slot_bytes] = {};
    std::uint32_t held_at = 0;

    // A damaged code length counts as the whole window.
    static std::uint32_t effective(std::int32_t n) { return n >= 1 && n <= 8 ? static_cast<std::uint32_t>(n) : 8; }
    std::uint32_t code_bytes() const { return effective(code_length); }
    std::uint32_t usable_capacity() const { return capacity >= 1 && capacity <= 8 ? capacity : 8; }

    void clear() {
        std::memset(window, 0, usable_capacity());
        length = 0;
    }
    // The reply's two bytes leave the window; the bytes that came after them stay.
    void drop_reply() {
        for (int i = 0; i < 2 && length > 0; ++i) {
            if (length > 1) std::memmove(window, window + 1, length - 1);
            --length;
        }
        if (length < usable_capacity()) std::memset(window + length, 0, usable_capacity() - length);
    }
    void append(std::uint8_t byte) {
        while (length >= usable_capacity()) {
            std::memmove(window, window + 1, length - 1);
            --length;
        }
        window[length++] = byte;
    }
    // All zeros is no code: it matches nothing, and is not learned.
    bool is_code(const std::uint8_t* bytes) const {
        for (std::uint32_t i = 0; i < code_bytes(); ++i)
            if (bytes[i] != 0) return true;
        return false;
    }
    bool matches(unsigned slot) const { return is_code(codes[slot]) && std::memcmp(window, codes[slot], code_bytes()) == 0; }

    void print(const char* line) { log.push_back(std::string("console: ") + line); }
    void call(const std::string& text) {
        w.clock += w.action_cost;
        log.push_back(text);
    }
    bool is_paused() {
        call("is_paused");
        return w.player == player_state::paused;
    }
    void pause(bool p) {
        call(pause_call(p));
        if (w.player != player_state::stopped) w.player = p ? player_state::paused : player_state::playing;
    }
    void start(int command) {
        call(start_call(command, false));
        w.player = player_state::playing;
    }
    void toggle_pause() { pause(!is_paused()); }

    void act(action_t a) {
        switch (a) {
        case act_play:
            if (is_paused())
                toggle_pause();
            else
                start(1);
            break;
        case act_stop:
            call("stop");
            w.player = player_state::stopped;
            break;
        case act_next: start(2); break;
        case act_random: start(5); break;
        case act_previous: start(3); break;
        case act_back: call(seek_call(-5.0)); break;
        case act_forward: call(seek_call(5.0)); break;
        case act_up: call("volume_up"); break;
        case act_down: call("volume_down"); break;
        case act_pause: toggle_pause(); break;
        case act_mute: call("mute"); break;
        }
    }

    void notification() {
        if (w.playback_instances != 1) return;  // no playback control: nothing is read
        for (;;) {
            if (w.port.empty()) break;
            const pending_byte b = w.port.front();
            w.port.pop_front();
            w.clock += b.advance;
            append(b.value);
            if (target != 0 || learning_binding) continue;
            const std::uint32_t now = w.clock;
            const std::uint32_t used_delay = used_delay_of(delay);
            // The captured press still held: the same code within the delay of its last arrival.
            if (held && std::memcmp(window, held_code, code_bytes()) == 0) {
                if (now - held_at <= used_delay) {
                    held_at = now;
                    continue;
                }
                held = false;
            }
            if (now - last <= used_delay) continue;
            if (!ok && window[0] == 0x4F && window[1] == 0x4B) {
                ok = true;
                print("foo_kavu: OK received");
                drop_reply();
                break;
            }
            const model_row* hit = nullptr;
            for (const model_row& row : model_rows)
                if (!hit && matches(row.slot)) hit = &row;
            if (!hit) {
                // After the eleven, the bindings in list order, under the same rules.
                const model_binding* bound = nullptr;
                for (const model_binding& b : bindings)
                    if (!bound && is_code(b.code) && std::memcmp(window, b.code, code_bytes()) == 0) bound = &b;
                if (!bound) continue;
                // The window and the delay are settled before the command runs.
                const model_row* row = nullptr;
                if (!bound->menu)
                    for (const model_row& r : model_rows)
                        if (r.slot == bound->slot) row = &r;
                const bool one_shot = row ? row->one_shot : !bound->repeats;
                clear();
                last = one_shot ? w.clock : 0;
                if (row) {
                    print(row->line);
                    act(row->action);
                } else {
                    run_command(bound->command);
                }
                break;
            }
            print(hit->line);
            act(hit->action);
            clear();
            last = hit->one_shot ? w.clock : 0;
            break;
        }
        if (target != 0 && length == code_bytes())
            capture();
        else if (target == 0 && learning_binding && length == code_bytes())
            capture_binding();
    }

    // The Buttons page's capture: the code goes to the page, the delay starts, the window empties.
    // Each capture holds its press; zeros are never held.
    void hold(const std::uint8_t* code) {
        if (!is_code(code)) return;
        std::memset(held_code, 0, slot_bytes);
        std::memcpy(held_code, code, code_bytes());
        held_at = w.clock;
        held = true;
    }

    void capture_binding() {
        learning_binding = false;
        last = w.clock;
        std::uint8_t code[slot_bytes];
        std::memcpy(code, window, code_bytes());
        hold(code);
        clear();
        if (!is_code(code)) {
            print("foo_kavu: the code that arrived is all zeros, which cannot be told from no code; it is not used");
            log.push_back("page: binding learned zeros");
            page_takes_code(w, nullptr, code_bytes(), used_delay_of(delay));
            return;
        }
        log.push_back("page: binding learned " + hex_text(code, code_bytes()));
        if (page_takes_code(w, code, code_bytes(), used_delay_of(delay))) {
            learning_binding = true;
            clear();
        }
    }

    void run_command(unsigned command) {
        if (command >= menu_commands_offered || !menu[command].present) {
            print((std::string("foo_kavu: no command ") + command_guid_texts[command] + " in this player").c_str());
            return;
        }
        const std::string path = std::string("Playback / ") + command_names[command];
        print(("foo_kavu: " + path + " command received").c_str());
        if (menu[command].disabled) {
            print(("foo_kavu: " + path + " is disabled in the player; it is not run").c_str());
            return;
        }
        unsigned index = 0;
        for (unsigned c = 0; c < command; ++c) index += menu[c].present ? 1 : 0;
        log.push_back("execute(" + std::to_string(index) + ")");
    }

    void capture() {
        const model_button* b = nullptr;
        for (const model_button& candidate : model_buttons)
            if (candidate.target == target) b = &candidate;
        if (!b) return;
        last = w.clock;
        hold(window);
        if (is_code(window))
            std::memcpy(codes[b->slot], window, code_bytes());
        else
            print("foo_kavu: the code that arrived is all zeros, which cannot be told from no code; it is not used");
        if (w.page) {
            log.push_back("page: release " + std::to_string(b->id));
            w.checked[b - model_buttons] = false;
            learning_step();  // the page's refresh on the learned message
        }
    }

    void learning_step() {
        if (target != 0) print("foo_kavu: learning mode off");
        target = 0;
        for (unsigned k = 0; k < slots; ++k) {
            if (w.page && w.checked[k]) {
                target = model_buttons[k].target;
                print(model_buttons[k].line);
            }
        }
        if (target != 0) clear();
    }

    void end_learning() {
        if (target != 0) print("foo_kavu: learning mode off");
        target = 0;
    }
};

// ----- The component's side -----

native_host g_host;
world g_world;  // the component's outside

std::uint32_t scripted_tick_count() { return g_world.clock; }
std::uint32_t scripted_read_byte(std::uint8_t* byte) {
    if (g_world.port.empty()) return 0;
    const pending_byte b = g_world.port.front();
    g_world.port.pop_front();
    g_world.clock += b.advance;
    *byte = b.value;
    return 1;
}
void playback_call_takes_time() { g_world.clock += g_world.action_cost; }

int button_position(int id) {
    for (unsigned k = 0; k < slots; ++k)
        if (model_buttons[k].id == id) return static_cast<int>(k);
    fuzz_fail(__FILE__, __LINE__, "learning addressed an unknown learn button %d", id);
}
bool page_button_checked(int id) {
    FUZZ_CHECK(g_world.page, "learning looked at a learn button with no page");
    return g_world.checked[button_position(id)];
}
void page_release_button(int id) {
    FUZZ_CHECK(g_world.page, "the capture released a learn button with no page");
    g_host.log.push_back("page: release " + std::to_string(id));
    g_world.checked[button_position(id)] = false;
}
// The page's refresh in the enabled state runs the learning step.
void page_learned_message() {
    FUZZ_CHECK(g_world.page, "the learned message was sent with no page");
    learning_step();
}
const learning_page_seams harness_page = {page_button_checked, page_release_button, page_learned_message};

// The Buttons page's side of learning a binding: what it is handed, logged.
void page_binding_learned(const std::uint8_t* code, std::uint32_t length) {
    g_host.log.push_back(code ? "page: binding learned " + hex_text(code, length) : std::string("page: binding learned zeros"));
    if (page_takes_code(g_world, code, length, command_delay_ms())) start_binding_learning();
}
const binding_learning_seams harness_buttons_page = {page_binding_learned};

// ----- Comparing -----

const char* state_name(player_state s) {
    return s == player_state::stopped ? "stopped" : s == player_state::playing ? "playing" : "paused";
}

// Building the event trace costs more than the rest of a run, so a run goes without it; a mismatch runs
// the input again with the trace on, and that run reports it.
bool g_tracing = false;
std::vector<std::string> g_trace;
#define TRACE(text) \
    do { \
        if (g_tracing) g_trace.push_back(text); \
    } while (0)
struct replay_with_trace {};

[[noreturn]] void report_mismatch(const char* what, const std::string& expected, const std::string& got) {
    if (!g_tracing) throw replay_with_trace();
    std::string events;
    for (const std::string& t : g_trace) events += "    " + t + "\n";
    fuzz_fail(__FILE__, __LINE__, "%s differs from the model after these events:\n%s  model: %s\n  component: %s", what,
              events.c_str(), expected.c_str(), got.c_str());
}

void compare(const model_t& m) {
    const std::vector<std::string>& log = g_host.log;
    if (log != m.log) {
        std::size_t k = 0;
        while (k < log.size() && k < m.log.size() && log[k] == m.log[k]) ++k;
        std::string expected, got;
        for (std::size_t j = k; j < m.log.size(); ++j) expected += "\n      " + m.log[j];
        for (std::size_t j = k; j < log.size(); ++j) got += "\n      " + log[j];
        report_mismatch(("the log from entry " + std::to_string(k)).c_str(), expected, got);
    }
    const code_window_t& w = g_code_window;
    if (std::memcmp(w.storage, m.window, slot_bytes) != 0 || w.length != m.length || w.capacity != m.capacity)
        report_mismatch("the code window",
                 hex_text(m.window, slot_bytes) + "length " + std::to_string(m.length) + " capacity " + std::to_string(m.capacity),
                 hex_text(w.storage, slot_bytes) + "length " + std::to_string(w.length) + " capacity " + std::to_string(w.capacity));
    if (g_last_command_time != m.last)
        report_mismatch("the last command time", std::to_string(m.last), std::to_string(g_last_command_time));
    if (ok_received != m.ok) report_mismatch("ok_received", std::to_string(m.ok), std::to_string(ok_received));
    if (g_learning_target != m.target)
        report_mismatch("the learning target", std::to_string(m.target), std::to_string(g_learning_target));
    if (g_world.press != m.w.press)
        report_mismatch("the Buttons page's press", std::to_string(m.w.press), std::to_string(g_world.press));
    if (g_learning_binding != m.learning_binding)
        report_mismatch("the Buttons page's learning", std::to_string(m.learning_binding), std::to_string(g_learning_binding));
    const t_ircodes& codes = cfg_ircodes;
    if (std::memcmp(&codes, m.codes, sizeof m.codes) != 0)
        report_mismatch("the code table", hex_text(&m.codes[0][0], sizeof m.codes), hex_text(&codes.slots[0][0], sizeof m.codes));
    if (g_world.clock != m.w.clock) report_mismatch("the clock", std::to_string(m.w.clock), std::to_string(g_world.clock));
    if (g_world.port.size() != m.w.port.size())
        report_mismatch("the bytes left in the port", std::to_string(m.w.port.size()), std::to_string(g_world.port.size()));
    if (g_world.player != m.w.player) report_mismatch("the player", state_name(m.w.player), state_name(g_world.player));
    for (unsigned k = 0; k < slots; ++k)
        if (g_world.checked[k] != m.w.checked[k]) report_mismatch("a learn button", std::to_string(m.w.checked[k]), std::to_string(g_world.checked[k]));
    if (g_host.playback.references != 0)
        report_mismatch("the playback control's references", "0", std::to_string(g_host.playback.references));
    if (g_host.console.references != 0)
        report_mismatch("the console's references", "0", std::to_string(g_host.console.references));
    if (g_host.menu.references != 0 || g_host.group.references != 0)
        report_mismatch("the main-menu services' references", "0 0",
                        std::to_string(g_host.menu.references) + " " + std::to_string(g_host.group.references));
    if (cfg_bindings.count() != m.bindings.size())
        report_mismatch("the number of bindings", std::to_string(m.bindings.size()), std::to_string(cfg_bindings.count()));
}

// ----- Decoding the input -----
//
// The input is read front to back, one byte per choice (four for a raw 32-bit value); past its end
// every byte reads as 0. fuzz/make-seeds writes seeds in this form.
//   header: code length (pick_code_length), command delay (pick_delay), eleven slots (fill_codes),
//           start time (index into starts, or 0xFF and a raw value), playback-call cost (index into
//           costs), player state (0 stopped, 1 playing, 2 paused), capacity rule of the first open
//           (bit 0: the stored length as the port connection may take it, else the effective one)
//   then up to 48 events, each an event byte (low 4 bits) and its arguments:
//      0 ... 4  bytes arrive (arriving_bytes), then a notification
//      5        bytes arrive, no notification yet
//      6        a page is shown
//      7, 8     a learn button is clicked: its position in the learning order (0 play ... 10 mute)
//      9        the page is destroyed: bit 0 set, learning is ended with it
//      10       the port is opened again: a flag, if set a new code length; the capacity rule
//      11       the port is closed
//      12       time passes (pick_advance)
//      13       a setting changes (a byte, modulo 8): 0 the delay (pick_delay), 1 the code length without
//               a new open (pick_code_length), 2 the code table reset to zeros, 3 a new table
//               (fill_codes), 4 a binding added (menu flag; one of the eleven by slot, or command 0 ... 2
//               of the player's or 3, one it does not offer; repeat flag; its code: 0 a slot's, 1 raw,
//               2 from the alphabet, 3 another binding's), 5 a binding removed (its index), 6 the bindings
//               cleared, 7 a main-menu command removed or put back (flag) or disabled or enabled, 8 the
//               Buttons page starts learning a binding (from an empty window), 9 it stops
//   A code that arrives (kinds 2 ... 4 of arriving_bytes) with a slot byte from 0x80 on is a binding's.
//      14       the player's state changes (0, 1, 2)
//      15       a notification finds no playback control (bit 0) or two

class script {
public:
    script(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    std::uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(byte()) << (8 * k);
        return v;
    }
    unsigned below(unsigned n) { return byte() % n; }
    bool flag() { return byte() & 1; }
    template <class T, std::size_t N>
    T pick(const T (&table)[N]) { return table[byte() % N]; }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// 1 ... 8 as they are; 0xFF then a raw 32-bit value; anything else one of the damaged values.
std::int32_t pick_code_length(script& in) {
    static const std::int32_t damaged[] = {0, -1, -8, 9, 16, 255, INT_MIN, INT_MAX};
    const std::uint8_t b = in.byte();
    if (b >= 1 && b <= 8) return b;
    if (b == 0xff) return static_cast<std::int32_t>(in.u32());
    return damaged[b % 8];
}

// 0xFF then a raw 32-bit value; otherwise one of a table.
std::int32_t pick_delay(script& in) {
    static const std::int32_t delays[] = {0, 1, 5, 100, 200, 250, 1000, -1, -200, INT_MIN, INT_MAX};
    const std::uint8_t b = in.byte();
    return b == 0xff ? static_cast<std::int32_t>(in.u32()) : delays[b % 11];
}

// Milliseconds before a byte is read, or of time passing: 0xFF then a raw value, else a table entry.
std::uint32_t pick_advance(script& in) {
    static const std::uint32_t advances[] = {0, 1, 2, 3, 10, 60, 99, 100, 101, 150, 199, 200, 201, 250, 1000,
                                             65536, 0x7fffffffu, 0x80000000u, 0xffffff38u, 0xffffffffu};
    const std::uint8_t b = in.byte();
    return b == 0xff ? in.u32() : advances[b % 20];
}

const std::uint8_t alphabet[] = {0x00, 0x01, 0x02, 0x03, 0x4F, 0x4B, 0xFF, 0x58};

// Per slot a mode byte: 0 zeros (never learned), 1 a copy of an earlier slot (next byte), 2 eight raw
// bytes, 3 eight bytes from a small alphabet (one index byte each).
void fill_codes(script& in, std::uint8_t codes[slots][slot_bytes]) {
    for (unsigned s = 0; s < slots; ++s) {
        switch (in.below(4)) {
        case 0: std::memset(codes[s], 0, slot_bytes); break;
        case 1: std::memcpy(codes[s], codes[s == 0 ? 0 : in.below(s)], slot_bytes); break;
        case 2:
            for (unsigned k = 0; k < slot_bytes; ++k) codes[s][k] = in.byte();
            break;
        default:
            for (unsigned k = 0; k < slot_bytes; ++k) codes[s][k] = in.pick(alphabet);
            break;
        }
    }
}

// Bytes that arrive at the port: a count byte (0 ... 6 items), each item a kind byte and its
// arguments, then the advance of its first byte (pick_advance) and one byte (0 ... 2 ms) for each
// further byte. Kinds: 0, 1 an alphabet byte; 2, 3, 4 a code of the table (slot byte, whole-code flag
// or a count byte 1 ... 8, repeat byte: 0 for 2 ... 4 times, else once); 5 the reply "OK"; 6, 7 a raw
// byte.
std::vector<pending_byte> arriving_bytes(script& in, const model_t& m) {
    std::vector<pending_byte> bytes;
    const unsigned items = in.below(7);
    for (unsigned item = 0; item < items; ++item) {
        std::vector<std::uint8_t> values;
        switch (in.below(8)) {
        case 0:
        case 1: values.push_back(in.pick(alphabet)); break;
        case 2:
        case 3:
        case 4: {
            // A slot byte from 0x80 on names a binding's code, when there is one.
            const std::uint8_t pick = in.byte();
            const std::uint8_t* source = pick >= 0x80 && !m.bindings.empty()
                                             ? m.bindings[(pick - 0x80u) % m.bindings.size()].code
                                             : m.codes[pick % slots];
            const unsigned count = in.flag() ? m.code_bytes() : 1 + in.below(8);
            const unsigned repeats = in.below(4) == 0 ? 2 + in.below(3) : 1;
            for (unsigned r = 0; r < repeats; ++r) values.insert(values.end(), source, source + count);
            break;
        }
        case 5: values = {0x4F, 0x4B}; break;
        default: values.push_back(in.byte()); break;
        }
        const std::uint32_t first = pick_advance(in);
        for (std::size_t k = 0; k < values.size(); ++k) bytes.push_back({values[k], k == 0 ? first : in.below(3)});
    }
    return bytes;
}

void reset_component(const model_t& m) {
    reset_settings_to_defaults();
    cfg_codelength = m.code_length;
    cfg_commanddelay = m.delay;
    t_ircodes codes;
    std::memcpy(&codes, m.codes, sizeof codes);
    cfg_ircodes = codes;
    cfg_bindings.clear();
    menu_commands::forget();
    for (native_command& c : g_host.menu.commands) c.present = true, c.disabled = false;
    g_host.menu.references = 0;
    g_host.group.references = 0;
    // The state at load.
    std::memset(g_code_window.storage, 0, sizeof g_code_window.storage);
    g_code_window.length = 0;
    g_code_window.capacity = 8;
    g_last_command_time = 0;
    ok_received = false;
    g_learning_target = 0;
    forget_held_press();
    g_learning_page = no_learning_page;
    end_binding_learning();
    g_binding_learning = harness_buttons_page;
    g_world = m.w;
    g_host.log.clear();
    g_host.playback.state = m.w.player;
    g_host.playback.references = 0;
    g_host.console.references = 0;
    g_host.playback.on_call = playback_call_takes_time;
    g_foobar2000_api = &g_host;
    host_log::set_services_available(true);
    // The script says when notifications come, the ones the dispatch would ask for itself included.
    g_receiver_seams = {scripted_tick_count, scripted_read_byte, nullptr};
}

// What a port open does to the receiving state. The port connection sets the capacity from the code
// length; whether a damaged length gives 8 there or is left for the window to bound (0 stays 0), the
// window must cope with both.
void open_port_state(bool raw_capacity) {
    const std::int32_t n = cfg_codelength;
    g_code_window.capacity = raw_capacity ? (static_cast<std::uint32_t>(n) <= 8 ? static_cast<std::uint32_t>(n) : 8)
                                          : effective_code_length();
    clear_code_window();
    g_last_command_time = 0;
    ok_received = false;
}
void model_open(model_t& m, bool raw_capacity) {
    const std::int32_t n = m.code_length;
    m.capacity = raw_capacity ? (static_cast<std::uint32_t>(n) <= 8 ? static_cast<std::uint32_t>(n) : 8)
                              : model_t::effective(n);
    m.clear();
    m.last = 0;
    m.ok = false;
}

void run(const std::uint8_t* data, std::size_t size) {
    g_trace.clear();
    script in(data, size);
    model_t m;
    m.code_length = pick_code_length(in);
    m.delay = pick_delay(in);
    fill_codes(in, m.codes);
    static const std::uint32_t starts[] = {0, 1, 150, 200, 201, 100000, 0x80000000u, 0xffffff00u, 0xffffffffu};
    {
        const std::uint8_t b = in.byte();
        m.w.clock = b == 0xff ? in.u32() : starts[b % 9];
    }
    static const std::uint32_t costs[] = {0, 0, 1, 2, 150, 250};
    m.w.action_cost = in.pick(costs);
    m.w.player = static_cast<player_state>(in.below(3));
    reset_component(m);

    char text[96];
    std::snprintf(text, sizeof text, "settings: code length %d, delay %d, clock %u, action cost %u, player %s",
                  m.code_length, m.delay, m.w.clock, m.w.action_cost, state_name(m.w.player));
    TRACE(text + std::string(", codes ") + hex_text(&m.codes[0][0], sizeof m.codes));

    bool raw_capacity = in.flag();
    open_port_state(raw_capacity);
    model_open(m, raw_capacity);
    g_world.port_open = m.w.port_open = true;
    TRACE(raw_capacity ? "port open (capacity as stored)" : "port open");
    compare(m);

    for (int step = 0; step < 48 && !in.empty(); ++step) {
        const unsigned event = in.byte() & 15;
        switch (event) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {  // bytes arrive, then (usually) their notification is handled
            const std::vector<pending_byte> bytes = arriving_bytes(in, m);
            const bool notify = event != 5;
            if (g_tracing) {
                std::string t = "bytes";
                for (const pending_byte& b : bytes) {
                    std::snprintf(text, sizeof text, " %02x(+%u)", b.value, b.advance);
                    t += text;
                }
                if (!m.w.port_open) t += " (port closed: lost)";
                TRACE(t + (notify ? ", notification" : ", no notification yet"));
            }
            if (m.w.port_open) {
                g_world.port.insert(g_world.port.end(), bytes.begin(), bytes.end());
                m.w.port.insert(m.w.port.end(), bytes.begin(), bytes.end());
            }
            if (notify) {
                handle_port_notification();
                m.notification();
            }
            break;
        }
        case 6: {  // a page is shown: its learn buttons start unchecked, its refresh runs the learning step
            TRACE("page shown");
            for (unsigned k = 0; k < slots; ++k) g_world.checked[k] = m.w.checked[k] = false;
            g_world.page = m.w.page = true;
            g_learning_page = harness_page;
            learning_step();
            m.learning_step();
            break;
        }
        case 7:
        case 8: {  // a learn button is clicked (its check mark toggles), then the page's refresh
            const unsigned k = in.below(slots);
            if (!m.w.page) {
                g_world.page = m.w.page = true;
                g_learning_page = harness_page;
            }
            g_world.checked[k] = m.w.checked[k] = !m.w.checked[k];
            TRACE("learn button " + std::to_string(model_buttons[k].id) + " clicked");
            learning_step();
            m.learning_step();
            break;
        }
        case 9: {  // the page goes away, ending learning or not (either may happen)
            const bool ends = in.flag();
            TRACE(ends ? "page destroyed, learning ended" : "page destroyed, learning left on");
            g_learning_page = no_learning_page;
            g_world.page = m.w.page = false;
            for (unsigned k = 0; k < slots; ++k) g_world.checked[k] = m.w.checked[k] = false;
            if (ends) {
                end_learning();
                m.end_learning();
            }
            break;
        }
        case 10: {  // the port is opened again, perhaps with another code length
            if (in.flag()) cfg_codelength = m.code_length = pick_code_length(in);
            raw_capacity = in.flag();
            TRACE("port open, code length " + std::to_string(m.code_length) +
                            (raw_capacity ? " (capacity as stored)" : ""));
            g_world.port.clear();
            m.w.port.clear();
            g_world.port_open = m.w.port_open = true;
            open_port_state(raw_capacity);
            model_open(m, raw_capacity);
            break;
        }
        case 11: {  // the port is closed: no more bytes; a notification still queued finds nothing
            TRACE("port closed");
            g_world.port.clear();
            m.w.port.clear();
            g_world.port_open = m.w.port_open = false;
            break;
        }
        case 12: {  // time passes
            const std::uint32_t advance = pick_advance(in);
            TRACE("time +" + std::to_string(advance));
            g_world.clock += advance;
            m.w.clock += advance;
            break;
        }
        case 13: {  // a setting changes: the delay, the code length (without a new open), the codes, the
                    // bindings; or a main-menu command changes
            switch (in.byte() % 10) {
            case 0:
                cfg_commanddelay = m.delay = pick_delay(in);
                TRACE("command delay " + std::to_string(m.delay));
                break;
            case 1:
                cfg_codelength = m.code_length = pick_code_length(in);
                TRACE("code length " + std::to_string(m.code_length) + " (port not reopened)");
                break;
            case 2: {
                std::memset(m.codes, 0, sizeof m.codes);
                t_ircodes zero;
                std::memset(&zero, 0, sizeof zero);
                cfg_ircodes = zero;
                TRACE("code table reset to zeros");
                break;
            }
            case 3: {
                fill_codes(in, m.codes);
                t_ircodes codes;
                std::memcpy(&codes, m.codes, sizeof codes);
                cfg_ircodes = codes;
                TRACE("code table " + hex_text(&m.codes[0][0], sizeof m.codes));
                break;
            }
            case 4: {
                model_binding b{};
                b.menu = in.flag();
                if (b.menu)
                    b.command = in.below(menu_commands_offered + 1);
                else
                    b.slot = in.below(slots);
                b.repeats = in.flag();
                // The code: 0 a copy of a slot, 1 raw bytes, 2 bytes of the alphabet, 3 another binding's.
                switch (in.below(4)) {
                case 0: std::memcpy(b.code, m.codes[in.below(slots)], slot_bytes); break;
                case 1:
                    for (auto& c : b.code) c = in.byte();
                    break;
                case 2:
                    for (auto& c : b.code) c = in.pick(alphabet);
                    break;
                default:
                    if (!m.bindings.empty()) std::memcpy(b.code, m.bindings[in.below(static_cast<unsigned>(m.bindings.size()))].code, slot_bytes);
                    break;
                }
                t_binding stored{};
                std::memcpy(stored.code, b.code, slot_bytes);
                stored.kind = b.menu ? t_binding::main_menu : t_binding::eleven;
                stored.slot = static_cast<std::uint8_t>(b.slot);
                stored.flags = b.repeats ? t_binding::repeats_while_held : 0;
                if (b.menu) stored.command = b.command < menu_commands_offered ? g_host.menu.commands[b.command].guid : removed_command;
                const bool room = m.bindings.size() < t_bindings::max_count;
                FUZZ_CHECK(cfg_bindings.add(stored) == room, "cfg_bindings.add with %zu bindings", m.bindings.size());
                if (room) m.bindings.push_back(b);
                TRACE("binding " + hex_text(b.code, slot_bytes) + "-> " +
                      (b.menu ? std::string("menu command ") + std::to_string(b.command) : "slot " + std::to_string(b.slot)) +
                      (b.repeats ? ", repeats" : ""));
                break;
            }
            case 5: {
                const unsigned index = in.below(static_cast<unsigned>(m.bindings.size()) + 1);
                TRACE("binding " + std::to_string(index) + " removed");
                FUZZ_CHECK(cfg_bindings.remove(index) == (index < m.bindings.size()), "cfg_bindings.remove(%u)", index);
                if (index < m.bindings.size()) m.bindings.erase(m.bindings.begin() + index);
                break;
            }
            case 6:
                TRACE("bindings cleared");
                cfg_bindings.clear();
                m.bindings.clear();
                break;
            case 8:
                TRACE("the Buttons page waits for a press");
                start_binding_learning();
                g_world.press = m.w.press = 1;
                m.learning_binding = true;
                m.clear();
                break;
            case 9:
                TRACE("the Buttons page stops waiting");
                end_binding_learning();
                g_world.press = m.w.press = 0;
                m.learning_binding = false;
                break;
            default: {  // a command goes away or comes back (the others' indices move), or is disabled
                const unsigned c = in.below(menu_commands_offered);
                const bool presence = in.flag();
                native_command& own = g_host.menu.commands[c];
                if (presence)
                    own.present = m.menu[c].present = !m.menu[c].present;
                else
                    own.disabled = m.menu[c].disabled = !m.menu[c].disabled;
                TRACE(std::string("menu command ") + std::to_string(c) + (presence ? " removed or put back" : " disabled or enabled"));
                break;
            }
            }
            break;
        }
        case 14: {  // the user pauses, resumes or stops in the player
            const player_state s = static_cast<player_state>(in.below(3));
            TRACE(std::string("player ") + state_name(s));
            g_world.player = m.w.player = s;
            g_host.playback.state = s;
            break;
        }
        default: {  // a notification while the player offers no playback control, or two
            const int instances = in.flag() ? 0 : 2;
            TRACE("notification with " + std::to_string(instances) + " playback controls");
            g_host.playback_instances = m.w.playback_instances = instances;
            handle_port_notification();
            m.notification();
            g_host.playback_instances = m.w.playback_instances = 1;
            break;
        }
        }
        // The host keeps the player's state; the world mirrors it for the comparison.
        g_world.player = g_host.playback.state;
        compare(m);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // KAVU_FUZZ_TRACE=1 fuzz_dispatch <input> shows what an input does (for writing seeds).
    static const bool show = std::getenv("KAVU_FUZZ_TRACE") != nullptr;
    g_tracing = show;
    try {
        run(data, size);
    } catch (const replay_with_trace&) {
        g_tracing = true;
        run(data, size);
        fuzz_fail(__FILE__, __LINE__, "a mismatch did not repeat when the input ran again");
    }
    if (show) {
        for (const std::string& t : g_trace) std::printf("event: %s\n", t.c_str());
        for (const std::string& line : g_host.log) std::printf("  log: %s\n", line.c_str());
    }
    // Nothing of the run stays allocated: libFuzzer runs a leak check after every run that ends
    // with more allocations than frees, and that check would take most of the time.
    std::vector<std::string>().swap(g_host.log);
    std::vector<std::string>().swap(g_trace);
    menu_commands::forget();
    g_world = world();
    return 0;
}
