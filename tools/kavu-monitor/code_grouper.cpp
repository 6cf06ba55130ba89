/*
 * Collects received bytes into printable lines and, beside that, runs them through the component's
 * code window to note the reply or command they cause. Lines and window are separate: a line ends
 * by length, pause or reply, while the window slides on across line ends. The window, the last
 * command time and the reply flag are globals shared with the receiver code, so only one grouper
 * can be in use at a time.
 */
#include "tools/kavu-monitor/code_grouper.h"

#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "settings/bindings.h"
#include "tools/kavu-host/bindings_file.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The hex column is wide enough for the longest code (8 bytes), so the times line up.
constexpr std::size_t hex_column = 8 * 3 + 1;

}  // namespace

// The code length is read once here, so the settings must be loaded first.
code_grouper::code_grouper(double gap_ms, double start_ms, sink out)
    : code_length_(effective_code_length()), gap_ms_(gap_ms), last_ms_(start_ms), out_(std::move(out)) {
    // As open_port leaves the receiving state.
    g_code_window.capacity = code_length_;
    clear_code_window();
    g_last_command_time = 0;
    ok_received = false;
}

bool code_grouper::ok_seen() const { return ok_received; }

void code_grouper::add(std::uint8_t byte, double at_ms) {
    // The stale line has to end before this byte is stored, or the byte would join the code before
    // the pause.
    idle(at_ms);
    line_.bytes.push_back(byte);
    line_.gaps_ms.push_back(at_ms - last_ms_);
    last_ms_ = at_ms;

    // The component's window and rule, byte by byte, as its window procedure takes them.
    append_code_byte(byte);
    // Going through 64 bits makes the time wrap at 2^32 ms, as a tick count does; converting a
    // larger double straight to 32 bits is undefined.
    const std::uint32_t now = static_cast<std::uint32_t>(static_cast<std::uint64_t>(at_ms));
    const window_verdict verdict = judge_code_window(now);
    if (verdict.what == window_verdict::reply) {
        ok_received = true;
        clear_code_window();
        line_.ok_reply = true;
        end_line();
        return;
    }
    if (verdict.what == window_verdict::command) {
        clear_code_window();
        // Only a one-shot command leaves its time behind; a repeating one stores 0, the value set
        // at the start.
        g_last_command_time = verdict.rule->one_shot ? now : 0;
        line_.fired.push_back(verdict.rule->name);
    } else if (verdict.what == window_verdict::nothing) {
        // Then the bindings, in list order, as the component compares them.
        if (const t_binding* bound = matching_binding()) {
            bool one_shot = !bound->repeats();
            std::string name = kavu_host::menu_command_name(bound->command);
            if (bound->kind == t_binding::eleven) {
                // For one of the eleven, the rule's name and repeat behaviour replace those taken
                // from the binding.
                for (const command_rule& rule : command_rules)
                    if (rule.slot == bound->slot) {
                        name = rule.name;
                        one_shot = rule.one_shot;
                    }
            }
            clear_code_window();
            g_last_command_time = one_shot ? now : 0;
            line_.fired.push_back(name + " (bound on the Buttons page)");
        }
    }
    if (line_.bytes.size() >= code_length_) end_line();
}

void code_grouper::idle(double now_ms) {
    if (line_open() && now_ms - last_ms_ >= gap_ms_) end_line();
}

void code_grouper::finish() {
    if (line_open()) end_line();
}

void code_grouper::end_line() {
    code_line done = std::move(line_);
    // The line is reset before the sink runs, so the sink finds no line open. last_ms_ stays, so
    // the next gap still counts from the last byte.
    line_ = code_line{};
    out_(done);
}

std::string format_code_line(const code_line& line, std::uint32_t code_length) {
    std::string text;
    char piece[32];
    for (std::size_t i = 0; i < line.bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", line.bytes[i]);
        text += piece;
    }
    // Four bytes take 11 characters and are padded to 25; eight take 23 and get two spaces.
    text.resize(text.size() < hex_column ? hex_column : text.size() + 2, ' ');
    for (double gap : line.gaps_ms) {
        // Halves round up, so 2.5 shows as +3 where the format alone could give 2.
        std::snprintf(piece, sizeof piece, "+%.0f ", std::floor(gap + 0.5));
        text += piece;
    }
    text += "ms";
    if (line.ok_reply) {
        text += "  \"OK\" reply";
    } else if (line.bytes.size() < code_length) {
        std::snprintf(piece, sizeof piece, "  (%u of %u bytes)", static_cast<unsigned>(line.bytes.size()),
                      static_cast<unsigned>(code_length));
        text += piece;
    }
    for (const std::string& command : line.fired) text += "  -> " + command;
    return text;
}
