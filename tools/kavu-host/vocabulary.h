// The words the tools share, so that kavu-host, kavu-monitor, the simulator and the README name
// things alike: the eleven commands (the page's learn buttons made into words), the page's controls,
// and the settings whose stored codes have names (parity, stop bits, handshake).
//
// Names are compared in lower case with '_' taken as '-', so "volume_up" and "Volume-Up" both name
// volume-up. Older spellings stay accepted as aliases ("volup", "back", "seek_backward").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kavu_host {

struct command_word {
    const char* name;          // e.g. "volume-up"
    std::size_t slot;          // its slot in the code table
    int learn_button;          // its learn button's control id on the page
    const char* learning_text; // as the component's learning line names it: "learning <text> button..."
};

constexpr std::size_t command_count = 11;

// In slot order: play, pause, stop, next, previous, random, backward, forward, volume-up, volume-down, mute.
const command_word* commands();
// The slots in the order the component compares codes: the first match wins.
const std::size_t* dispatch_order();
// Null when the name (or alias) is no command.
const command_word* find_command(const std::string& name);
const command_word& command_of_slot(std::size_t slot);
// "play, pause, ..., mute"
std::string command_names(const char* separator = ", ");

// A page control by name ("enabled", "parity", "learn.play", "add"); -1 when the name is none.
int find_control(const std::string& name);
// The control's name for its id; empty when no page has a named control of that id.
std::string control_name(int id);
// The name of the page that holds the control ("kavu", "Buttons"); empty for an id of no named control.
std::string control_page(int id);
struct control_word {
    std::string name;
    int id;
    const char* page;  // the page's own name, as the preferences list shows it
};
// Every page's controls, the kavu page's first.
std::vector<control_word> controls();

// A named code of a setting: parity none/odd/even/mark/space, stop bits 1/1.5/2, handshake
// none/hardware/xonxoff.
struct setting_word {
    const char* word;
    int code;
};
enum class named_setting { parity, stopbits, handshake };
const std::vector<setting_word>& words_of(named_setting setting);
// The code a word names (numbers that are valid codes are taken too); false when it names none.
bool code_of_word(named_setting setting, const std::string& text, int& code);
// The word of a code; empty when the code has none.
std::string word_of_code(named_setting setting, int code);
// "none (0), odd (1), even (2), mark (3), space (4)"
std::string word_list(named_setting setting);

// Lower case, '_' as '-'.
std::string normalized(const std::string& name);

}  // namespace kavu_host
