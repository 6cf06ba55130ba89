/*
 * Turns typed names into ids and stored codes and back again, for player commands, page controls
 * and the serial settings that have named values. A typed name is brought to one spelling by
 * normalized, an older spelling is replaced through an alias table, and the result is searched for
 * in a constant table. The tables must therefore hold their names in lower case with '-'. Learn
 * buttons have no rows among the controls: their names and ids are derived from the command table,
 * so one command row serves both kinds of lookup.
 */
#include "vocabulary.h"

#include <cctype>

namespace kavu_host {

namespace {

// Rows stand in slot order, but the learn-button ids do not follow it: next has 1015 and previous
// 1014. The array length is fixed, so a surplus row fails to compile, while a missing one would
// leave a null name for the searches to read.
const command_word command_table[command_count] = {
    {"play", 0, 1011, "play"},
    {"pause", 1, 1012, "pause"},
    {"stop", 2, 1013, "stop"},
    {"next", 3, 1015, "next track"},
    {"previous", 4, 1014, "previous track"},
    {"random", 5, 1016, "next random track"},
    {"backward", 6, 1027, "backward seek"},
    {"forward", 7, 1026, "forward seek"},
    {"volume-up", 8, 1017, "volume up"},
    {"volume-down", 9, 1018, "volume down"},
    {"mute", 10, 1019, "mute"},
};

// play, stop, next, next random, previous, seek backward, seek forward, volume up, volume down, pause, mute
const std::size_t dispatch_table[command_count] = {0, 2, 3, 5, 4, 6, 7, 8, 9, 1, 10};

struct alias {
    const char* alias;
    const char* name;
};

// Spellings used before the names were made one set, and the page's own labels as words.
const alias command_aliases[] = {
    {"next-random", "random"},     {"back", "backward"},       {"seek-backward", "backward"},
    {"seek-forward", "forward"},   {"volup", "volume-up"},     {"voldown", "volume-down"},
    {"volumeup", "volume-up"},     {"volumedown", "volume-down"},
};

struct control_entry {
    const char* name;
    int id;
    const char* page;
};

// controls() groups rows by comparing these pointers, not the text, so a row must name its page
// through these constants. A literal "kavu" in a row could have another address and land in the
// wrong group.
constexpr char kavu_page[] = "kavu";
constexpr char buttons_page[] = "Buttons";
constexpr char receiver_page[] = "Receiver";

// The pages' controls that kavu-host commands can name, by the ids of prefs/resource.h; the kavu
// page's learn buttons are "learn." + command. A control added to a page is one more line here.
const control_entry control_table[] = {
    {"enabled", 1003, kavu_page},      {"port", 1004, kavu_page},         {"baudrate", 1005, kavu_page},
    {"databits", 1006, kavu_page},     {"parity", 1007, kavu_page},       {"stopbits", 1008, kavu_page},
    {"handshake", 1009, kavu_page},    {"initstring", 1010, kavu_page},   {"dtr", 1020, kavu_page},
    {"rts", 1021, kavu_page},          {"codelength", 1023, kavu_page},   {"startupdelay", 1024, kavu_page},
    {"commanddelay", 1025, kavu_page},
    // The Buttons page: the list of bindings and what acts on its selected row, then what adds one.
    {"bindings", 1101, buttons_page},  {"repeats", 1102, buttons_page},   {"remove", 1103, buttons_page},
    {"learn-again", 1104, buttons_page}, {"command", 1105, buttons_page}, {"add", 1106, buttons_page},
    {"message", 1107, buttons_page},   {"arrival", 1108, buttons_page},   {"add-repeats", 1109, buttons_page},
    // The Receiver page: the system's ports, the search, and the remembered receiver.
    {"receiver.ports", 1201, receiver_page},  {"receiver.find", 1202, receiver_page},
    {"receiver.use", 1203, receiver_page},    {"receiver.status", 1204, receiver_page},
    {"receiver.identity", 1205, receiver_page}, {"receiver.follow", 1206, receiver_page},
    {"receiver.forget", 1207, receiver_page},
};

const alias control_aliases[] = {{"flowcontrol", "handshake"}, {"relearn", "learn-again"}};

const std::vector<setting_word> parity_words = {{"none", 0}, {"odd", 1}, {"even", 2}, {"mark", 3}, {"space", 4}};
const std::vector<setting_word> stopbits_words = {{"1", 0}, {"1.5", 1}, {"2", 2}};
const std::vector<setting_word> handshake_words = {{"none", 0}, {"hardware", 1}, {"xonxoff", 2}};

}  // namespace

std::string normalized(const std::string& name) {
    std::string out;
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // above 0x7F can have.
    for (char c : name) out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const command_word* commands() { return command_table; }
// Positions give the order of comparison and values give the slot: pause has slot 1 but stands
// tenth, after volume-down.
const std::size_t* dispatch_order() { return dispatch_table; }

const command_word* find_command(const std::string& name) {
    std::string n = normalized(name);
    // A match replaces the name and the search goes on with it: "Seek_Backward" becomes
    // "seek-backward", then "backward", slot 6.
    for (const alias& a : command_aliases)
        if (n == a.alias) n = a.name;
    for (const command_word& c : command_table)
        if (n == c.name) return &c;
    return nullptr;
}

const command_word& command_of_slot(std::size_t slot) {
    for (const command_word& c : command_table)
        if (c.slot == slot) return c;
    // A reference cannot be null, so an unknown slot yields play; a caller that must tell the
    // difference has to check the slot itself.
    return command_table[0];
}

std::string command_names(const char* separator) {
    std::string out;
    for (const command_word& c : command_table) out += (out.empty() ? "" : separator) + std::string(c.name);
    return out;
}

int find_control(const std::string& name) {
    std::string n = normalized(name);
    // The rest of the name goes through find_command, so command aliases work here too:
    // "learn.volup" gives 1017. "learn-again" has no dot and falls through to the control table.
    if (n.compare(0, 6, "learn.") == 0) {
        const command_word* c = find_command(n.substr(6));
        return c ? c->learn_button : -1;
    }
    for (const alias& a : control_aliases)
        if (n == a.alias) n = a.name;
    for (const control_entry& c : control_table)
        if (n == c.name) return c.id;
    return -1;
}

std::string control_name(int id) {
    for (const control_entry& c : control_table)
        if (c.id == id) return c.name;
    for (const command_word& c : command_table)
        if (c.learn_button == id) return std::string("learn.") + c.name;
    return {};
}

std::string control_page(int id) {
    for (const control_entry& c : control_table)
        if (c.id == id) return c.page;
    for (const command_word& c : command_table)
        if (c.learn_button == id) return kavu_page;
    return {};
}

std::vector<control_word> controls() {
    std::vector<control_word> out;
    // Two passes over the table let the derived learn buttons go between the kavu page's own
    // controls and those of the other pages.
    for (const control_entry& c : control_table)
        if (c.page == kavu_page) out.push_back({c.name, c.id, c.page});
    for (const command_word& c : command_table) out.push_back({std::string("learn.") + c.name, c.learn_button, kavu_page});
    for (const control_entry& c : control_table)
        if (c.page != kavu_page) out.push_back({c.name, c.id, c.page});
    return out;
}

const std::vector<setting_word>& words_of(named_setting setting) {
    switch (setting) {
    case named_setting::parity: return parity_words;
    case named_setting::stopbits: return stopbits_words;
    // Handshake leaves the switch for the final return, which also gives the function a result for
    // a value outside the enumeration.
    case named_setting::handshake: break;
    }
    return handshake_words;
}

// The output is written only on success, so the caller's value survives a failed lookup.
bool code_of_word(named_setting setting, const std::string& text, int& code) {
    const std::string t = normalized(text);
    const std::vector<setting_word>& words = words_of(setting);
    // "xon/xoff" and "Xon / Xoff", as the page writes it, are xonxoff too.
    std::string compact;
    for (char c : t)
        if (c != ' ' && c != '/' && c != '-') compact += c;
    // Words are tried before digits, which decides the stop bits: "1" is the word for code 0 and
    // never means code 1, "2" is both word and code, and "0" matches no word and is taken as a
    // code below.
    for (const setting_word& w : words) {
        if (t == w.word || compact == w.word) {
            code = w.code;
            return true;
        }
    }
    // The stored codes themselves, where no word reads the same (stop bits "1" is one stop bit, code 0).
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') {
        const int number = t[0] - '0';
        // A digit counts only if a word has that code, so parity "4" is accepted and "5" is
        // refused.
        for (const setting_word& w : words) {
            if (w.code == number) {
                code = number;
                return true;
            }
        }
    }
    return false;
}

std::string word_of_code(named_setting setting, int code) {
    for (const setting_word& w : words_of(setting))
        if (w.code == code) return w.word;
    return {};
}

std::string word_list(named_setting setting) {
    std::string out;
    for (const setting_word& w : words_of(setting))
        out += (out.empty() ? "" : ", ") + std::string(w.word) + " (code " + std::to_string(w.code) + ")";
    return out;
}

}  // namespace kavu_host
