// Codes on a real (pseudo-terminal) serial line from the simulated receiver: the component calls the
// stand-in's consoles and playback control from its receiver window, inside the stand-in's message loop.
#include "checks.h"
#include "config.h"
#include "player.h"
#include "report.h"
#include "sim_link.h"

namespace {

// Generous: Wine's serial polling is slow on a loaded machine; the wait ends as soon as it is met.
constexpr DWORD wait_ms = 10000;
constexpr int command_delay_ms = 30;
constexpr int startup_delay_ms = 10;

// The simulator's own codes: four bytes per button, 20 DF n FE-(n-1) with n counted from 1 in
// the order of the code table's slots.
void sim_code(ircode_slot slot, unsigned char* out) {
    out[0] = 0x20;
    out[1] = 0xDF;
    out[2] = static_cast<unsigned char>(slot + 1);
    out[3] = static_cast<unsigned char>(0xFE - slot);
}

struct line_fixture {
    sim_link sim;
    stand_in_host host;
    component c;
    bool ok = false;
    char opened_line[96] = {0};

    line_fixture(const char* dll_path, int playback_count) : c(dll_path, host) {
        host.playback_count = playback_count;
        if (!require_loaded(c, dll_path)) return;
        if (!sim.connected()) {
            fail("no simulated receiver: %s", sim.error());
            return;
        }
        ok = true;
    }

    // Enabled on the simulator's line, with learned codes for play, pause, seek forward and volume up,
    // and the records in extra after the fourteen.
    void configure(const byte_buffer* extra = nullptr) {
        settings_values v;
        v.enabled = true;
        v.port = sim.com_name();
        v.startupdelay = startup_delay_ms;
        v.commanddelay = command_delay_ms;
        const ircode_slot learned[] = {slot_play, slot_pause, slot_seek_forward, slot_volume_up};
        for (ircode_slot slot : learned) sim_code(slot, v.ircodes + 8 * slot);
        byte_buffer data;
        append_settings(data, v);
        if (extra) data.append(extra->data(), extra->size());
        stand_in_reader reader(data);
        stand_in_abort abort;
        c.entry()->set_config(&reader, abort);
        c.set_library_path();
        c.entry()->services_init(true);
    }

    // The start opens the port: its lines come during on_init, the init string reaches the line.
    bool start(const byte_buffer* extra = nullptr) {
        configure(extra);
        step("on_init: the port opens and the init string goes out");
        c.start_and_quit()->on_init();
        char line[96];
        format_text(line, sizeof line, "foo_kavu: opening port %s", sim.com_name());
        bool fine = expect_true(host.consoles[0].has_line(line), "no \"opening port\" line for the simulator's port");
        format_text(opened_line, sizeof opened_line, "foo_kavu: %s opened successfully", sim.com_name());
        fine = expect_true(host.consoles[0].has_line(opened_line), "no \"opened successfully\" line") && fine;
        say("  console:\n%s", host.consoles[0].lines());
        return expect_text("the init string on the line (hex)", "4952", sim.received(2, wait_ms)) && fine;
    }

    bool wait_for_line(const char* line) {
        const bool seen = pump_until([&] { return host.consoles[0].has_line(line); }, wait_ms);
        if (seen) say("  console \"%s\"", line);
        if (!seen) fail("no line \"%s\" within %lu ms; the console has:\n%s", line, wait_ms, host.consoles[0].lines());
        return seen;
    }

    int total_calls() const {
        int n = 0;
        for (int i = 0; i < stand_in_host::max_instances; ++i) n += host.playbacks[i].call_count;
        return n;
    }
};

const char* operation_name(stand_in_playback::operation op) {
    switch (op) {
    case stand_in_playback::op_start: return "start";
    case stand_in_playback::op_stop: return "stop";
    case stand_in_playback::op_is_paused: return "is_paused";
    case stand_in_playback::op_pause: return "pause";
    case stand_in_playback::op_volume_up: return "volume_up";
    case stand_in_playback::op_volume_down: return "volume_down";
    case stand_in_playback::op_mute: return "volume_mute_toggle";
    case stand_in_playback::op_seek: return "playback_seek_delta";
    case stand_in_playback::op_placeholder: return "a placeholder";
    }
    return "?";
}

// "start(1, false)", "pause(true)", "playback_seek_delta(5.000000)", "volume_up()".
void describe_call(const stand_in_playback::call& c, char* out, size_t size) {
    switch (c.op) {
    case stand_in_playback::op_start:
        format_text(out, size, "start(%d, %s)", c.number, c.flag ? "true" : "false");
        break;
    case stand_in_playback::op_pause: format_text(out, size, "pause(%s)", c.flag ? "true" : "false"); break;
    case stand_in_playback::op_seek: format_text(out, size, "playback_seek_delta(%f)", c.seconds); break;
    case stand_in_playback::op_placeholder: format_text(out, size, "placeholder %d", c.number); break;
    default: format_text(out, size, "%s()", operation_name(c.op)); break;
    }
}

// Exactly: a bool or a double that crossed the boundary wrong shows here.
bool expect_call(const char* what, const stand_in_playback::call& expected, const stand_in_playback::call& got) {
    char want[64];
    char have[64];
    describe_call(expected, want, sizeof want);
    describe_call(got, have, sizeof have);
    if (got.op == expected.op && got.number == expected.number && got.flag == expected.flag &&
        got.seconds == expected.seconds)
        return true;
    return fail("%s: expected %s, got %s", what, want, have);
}

// A code the component must not act on while the player offers no single playback control: nothing
// may come back to the stand-in (no exception, no call), and with one control offered again the
// component works as before.
void check_without_single_playback(const check_context& context, int offered) {
    line_fixture f(context.dll_path, offered);
    if (!f.ok || !f.start()) return;

    char what[96];
    format_text(what, sizeof what, "play pressed while the player offers %d playback controls", offered);
    step(what);
    if (!expect_true(f.sim.press("play"), "the simulator did not send the play code")) return;
    pump_for(1000);
    expect_int("playback calls", 0, f.total_calls());

    step("one playback control offered again: play pressed");
    f.host.playback_count = 1;
    if (!expect_true(f.sim.press("play"), "the simulator did not send the play code")) return;
    stand_in_playback& playback = f.host.playbacks[0];
    pump_until([&] { return playback.call_count > 0; }, wait_ms);
    if (expect_true(playback.call_count > 0, "no playback call after play with one control offered"))
        expect_call("the first call", {stand_in_playback::op_start, 1, false, 0}, playback.calls[0]);
    expect_true(f.host.consoles[0].has_line("foo_kavu: play command received"), "no \"play command received\" line");

    step("on_quit");
    f.c.start_and_quit()->on_quit();
    f.host.references_balanced();
}

}  // namespace

void check_line_commands(const check_context& context) {
    line_fixture f(context.dll_path, 1);
    if (!f.ok || !f.start()) return;
    if (!f.wait_for_line("foo_kavu: OK received")) return;

    struct command_case {
        const char* button;
        bool paused;  // what is_paused answers
        stand_in_playback::call expected;
        const char* line;
        bool one_shot;
    };
    const command_case cases[] = {
        {"play", false, {stand_in_playback::op_start, 1, false, 0}, "foo_kavu: play command received", true},
        {"play", true, {stand_in_playback::op_pause, 0, false, 0}, "foo_kavu: play command received", true},
        {"pause", false, {stand_in_playback::op_pause, 0, true, 0}, "foo_kavu: pause command received", true},
        {"seek_forward", false, {stand_in_playback::op_seek, 0, false, 5.0}, "foo_kavu: seek forward command received", false},
        {"volume_up", false, {stand_in_playback::op_volume_up, 0, false, 0}, "foo_kavu: volume up command received", false},
    };
    stand_in_playback& playback = f.host.playbacks[0];
    for (const command_case& c : cases) {
        char what[96];
        format_text(what, sizeof what, "%s pressed, is_paused answering %s", c.button, c.paused ? "true" : "false");
        step(what);
        playback.paused = c.paused;
        const int calls_before = playback.call_count;
        const int lines_before = f.host.consoles[0].line_count();
        if (!expect_true(f.sim.press(c.button), "the simulator did not send the code")) return;
        const bool called = pump_until([&] { return playback.call_count > calls_before; }, wait_ms);
        if (!expect_true(called, "no playback call within the wait")) {
            say("  console:\n%s", f.host.consoles[0].lines());
            return;
        }
        // Anything that came with it would show up here.
        pump_for(50);
        expect_int("playback calls for one code", calls_before + 1, playback.call_count);
        char call[64];
        describe_call(playback.calls[calls_before], call, sizeof call);
        say("  console \"%s\", playback control %s", f.host.consoles[0].last_line(), call);
        expect_call(what, c.expected, playback.calls[calls_before]);
        expect_int("console lines for one code", lines_before + 1, f.host.consoles[0].line_count());
        expect_text("the console line", c.line, f.host.consoles[0].last_line());
        expect_text("the same line on the second console", c.line, f.host.consoles[1].last_line());
        // A one-shot command holds off the next code for the command delay.
        if (c.one_shot) pump_for(command_delay_ms * 3);
    }

    step("on_quit");
    f.c.start_and_quit()->on_quit();
    expect_int("calls of the second playback control, which is not offered", 0, f.host.playbacks[1].call_count);
    f.host.references_balanced();
}

void check_line_no_playback_control(const check_context& context) { check_without_single_playback(context, 0); }

void check_line_two_playback_controls(const check_context& context) { check_without_single_playback(context, 2); }

// Two remote buttons bound to the player's main-menu commands: each press runs its command through
// the player's services, called by Microsoft's rules (GUID results, the component's text object,
// execute's callback by value).
void check_menu_bound_commands(const check_context& context) {
    line_fixture f(context.dll_path, 1);
    if (!f.ok) return;
    f.host.menu_offered = true;
    binding_value bound[2] = {};
    sim_code(slot_next, bound[0].code);
    bound[0].kind = 1;
    bound[0].command = guids::command_play_or_pause;
    sim_code(slot_stop, bound[1].code);
    bound[1].kind = 1;
    bound[1].flags = 1;
    bound[1].command = guids::command_stop;
    byte_buffer payload;
    append_bindings_payload(payload, bound, 2);
    byte_buffer extra;
    append_record(extra, guids::bindings, payload.data(), payload.size());
    if (!f.start(&extra)) return;
    if (!f.wait_for_line("foo_kavu: OK received")) return;

    stand_in_menu_commands& menu = f.host.menu_commands;
    const struct {
        const char* button;
        int index;
        const char* line;
    } cases[] = {
        {"next", 1, "foo_kavu: Playback / Play or pause command received"},
        {"stop", 0, "foo_kavu: Playback / Stop command received"},
    };
    for (const auto& c : cases) {
        char what[96];
        format_text(what, sizeof what, "%s pressed, bound to main-menu command %d", c.button, c.index);
        step(what);
        const int before = menu.executed[c.index];
        if (!expect_true(f.sim.press(c.button), "the simulator did not send the code")) return;
        if (!f.wait_for_line(c.line)) return;
        pump_until([&] { return menu.executed[c.index] > before; }, wait_ms);
        pump_for(command_delay_ms * 3);
        expect_int("executions of the bound command", before + 1, menu.executed[c.index]);
    }
    expect_int("executions of a callback that was not null", 0, menu.non_null_callbacks);
    expect_true(menu.name_calls > 0, "the component never asked a command's name");
    expect_int("wrong results of the component's text object", 0, menu.text_faults);
    expect_int("playback control calls", 0, f.host.playbacks[0].call_count);

    step("on_quit");
    f.c.start_and_quit()->on_quit();
    f.host.references_balanced();
}
