/*
 * Keeps the list of code-to-command bindings inside one record of a configuration that the caller
 * holds in memory; no file is opened here. Each function that takes the records finds that one by
 * its GUID, unpacks its payload with parse and, if it changes the list, packs it again with
 * format. Codes are compared over the configured code length only, and that length is read from
 * the same records, so a change of codelength also changes which bindings match. A request is
 * checked completely before the records are touched, so a failed call leaves them as they were.
 */
#include "bindings_file.h"

#include "vocabulary.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kavu_host {

namespace {

// {61C58C9C-7407-464D-A2C3-E96251B7774A}, the component's record of the bindings.
constexpr GUID bindings_guid = {0x61c58c9c, 0x7407, 0x464d, {0xa2, 0xc3, 0xe9, 0x62, 0x51, 0xb7, 0x77, 0x4a}};
constexpr std::uint32_t stored_version = 1;
// Version and count, four bytes each, low byte first.
constexpr std::size_t header_bytes = 8;
// 8 bytes of code, then kind, slot, flags and a zero byte, then the 16 bytes of the GUID: 8 + 4 +
// 16 = 28.
constexpr std::size_t binding_bytes = 28;
constexpr std::size_t max_bindings = 64;
// Also the stride of the table that code_table_of returns, so it has to equal slot_size in
// config_file.cpp.
constexpr std::size_t code_bytes = 8;
// These values are stored in the record, so renumbering them would change the meaning of records
// already written.
constexpr std::uint8_t kind_eleven = 0, kind_menu = 1;
constexpr std::uint8_t flag_repeats = 1;

// The player's own playback commands, as its main menu has them.
struct menu_word {
    const char* word;
    const char* path;
    GUID guid;
};
// Only the GUID gets into the record; word and path serve for input and display. Words are
// compared with normalized input, so a new one must be spelled the way normalized returns it.
const menu_word menu_words[] = {
    {"play-or-pause", "Playback / Play or pause", {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}}},
    {"play", "Playback / Play", {0xd3f83b15, 0xd4af, 0x4586, {0x8b, 0xd0, 0x4e, 0xa4, 0x15, 0xe3, 0x1f, 0xe1}}},
    {"pause", "Playback / Pause", {0xfcef5262, 0x7fa5, 0x452e, {0xa5, 0x27, 0xc1, 0x4e, 0x0c, 0xb5, 0x82, 0xde}}},
    {"stop", "Playback / Stop", {0xc3378028, 0x165f, 0x4374, {0x96, 0x6c, 0x2f, 0xa2, 0xe0, 0xfc, 0xd3, 0xa8}}},
    {"next", "Playback / Next", {0xe58895a0, 0xa2f0, 0x45b6, {0x87, 0x99, 0x14, 0x40, 0xe4, 0xdb, 0x72, 0x84}}},
    {"previous", "Playback / Previous", {0x059c4566, 0x4708, 0x4ebf, {0x81, 0x39, 0x6a, 0x8e, 0xa5, 0xa9, 0xdf, 0xc8}}},
    {"random", "Playback / Random", {0x42bda765, 0x30a8, 0x40fa, {0xbf, 0xa4, 0x6a, 0x4e, 0x2f, 0x2b, 0x2c, 0xe9}}},
    {"volume-up", "Playback / Volume up", {0xa313e630, 0xa04a, 0x4ae8, {0xb5, 0xb4, 0x0a, 0x94, 0x4a, 0xc9, 0x64, 0xff}}},
    {"volume-down", "Playback / Volume down", {0x11dc6526, 0x73c4, 0x44f0, {0x91, 0xb1, 0xde, 0x5c, 0x2d, 0x26, 0xb0, 0xc7}}},
    {"mute", "Playback / Mute", {0x4a36285b, 0xb4af, 0x46ed, {0xa1, 0xaa, 0x63, 0x33, 0x05, 0x7f, 0x48, 0x5b}}},
};

// One unpacked entry. The slot counts for kind_eleven and the GUID for kind_menu; the other one
// stays zero in entries made here. The struct is not the stored layout, so parse and format move
// it field by field.
struct binding {
    std::uint8_t code[code_bytes];
    std::uint8_t kind;
    std::uint8_t slot;
    std::uint8_t flags;
    GUID command;
};

// The caller makes sure that four bytes exist from at on. Each byte is widened to unsigned first,
// since shifting an int by 24 could run into its sign bit.
std::uint32_t u32_at(const bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put_u32(bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The record as the component takes it: exactly one valid form, or nothing.
bool parse(const bytes& p, std::vector<binding>& out) {
    // The size is tested first because both u32_at calls need the eight header bytes to be there.
    if (p.size() < header_bytes || u32_at(p, 0) != stored_version) return false;
    const std::uint32_t count = u32_at(p, 4);
    // The count is bounded before it is multiplied, so a huge value cannot wrap the product. The
    // size must fit exactly: two bindings need 8 + 28 * 2 = 64 bytes, and 65 are refused.
    if (count > max_bindings || p.size() != header_bytes + binding_bytes * count) return false;
    // A later entry can still fail, which leaves out holding the entries before it. The result
    // counts only when parse returns true.
    out.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* in = p.data() + header_bytes + binding_bytes * i;
        binding b{};
        std::memcpy(b.code, in, code_bytes);
        b.kind = in[8];
        b.slot = in[9];
        // Flag bits are taken over unchecked, so format writes unknown ones back unchanged. The
        // byte after them, in[11], is not looked at.
        b.flags = in[10];
        b.command.Data1 = static_cast<unsigned long>(in[12] | in[13] << 8 | in[14] << 16 | static_cast<std::uint32_t>(in[15]) << 24);
        b.command.Data2 = static_cast<unsigned short>(in[16] | in[17] << 8);
        b.command.Data3 = static_cast<unsigned short>(in[18] | in[19] << 8);
        std::memcpy(b.command.Data4, in + 20, 8);
        // An entry of the eleven needs a slot that exists, which command_text relies on when it
        // looks up the name. Any other kind must be kind_menu; a single entry of kind 2 makes the
        // whole record unreadable.
        if (b.kind == kind_eleven ? b.slot >= command_count : b.kind != kind_menu) return false;
        out.push_back(b);
    }
    return true;
}

// The exact reverse of parse; the two must change together. The caller keeps the list within
// max_bindings, or parse would refuse the result.
bytes format(const std::vector<binding>& list) {
    bytes p;
    put_u32(p, stored_version);
    put_u32(p, static_cast<std::uint32_t>(list.size()));
    for (const binding& b : list) {
        p.insert(p.end(), b.code, b.code + code_bytes);
        p.push_back(b.kind);
        p.push_back(b.slot);
        p.push_back(b.flags);
        // Fills the fourth byte after the code, so that the GUID starts at offset 12, where parse
        // reads it.
        p.push_back(0);
        put_u32(p, static_cast<std::uint32_t>(b.command.Data1));
        p.push_back(static_cast<std::uint8_t>(b.command.Data2));
        p.push_back(static_cast<std::uint8_t>(b.command.Data2 >> 8));
        p.push_back(static_cast<std::uint8_t>(b.command.Data3));
        p.push_back(static_cast<std::uint8_t>(b.command.Data3 >> 8));
        p.insert(p.end(), b.command.Data4, b.command.Data4 + 8);
    }
    return p;
}

// Gives an iterator, not a pointer, because remove_binding erases the record through it. The end
// iterator means there is no record.
std::vector<config_record>::iterator record_of(std::vector<config_record>& records) {
    std::vector<config_record>::iterator it = records.begin();
    while (it != records.end() && !guid_equal(it->guid, bindings_guid)) ++it;
    return it;
}


// "{8DEBC44E-EDA2-48D4-8696-31FC29D1F383}"
bool parse_guid(const std::string& text, GUID& out) {
    // 36 characters between two braces. With the length fixed here, the indexes and substr calls
    // below stay inside the text.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    bytes b;
    const std::string inner = text.substr(1, 36);
    if (inner[8] != '-' || inner[13] != '-' || inner[18] != '-' || inner[23] != '-') return false;
    // parse_code skips hyphens, spaces and colons, so eight characters need not make four bytes:
    // "8DEBC4--" gives three. The size test after each group catches that.
    if (!parse_code(inner.substr(0, 8), b) || b.size() != 4) return false;
    // Text has the highest byte first, while the record has the lowest first: 8DEBC44E is stored
    // as 4E C4 EB 8D. Hence the shifts run the other way from those in parse.
    out.Data1 = static_cast<unsigned long>(static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    if (!parse_code(inner.substr(9, 4), b) || b.size() != 2) return false;
    out.Data2 = static_cast<unsigned short>(b[0] << 8 | b[1]);
    if (!parse_code(inner.substr(14, 4), b) || b.size() != 2) return false;
    out.Data3 = static_cast<unsigned short>(b[0] << 8 | b[1]);
    bytes rest;
    if (!parse_code(inner.substr(19, 4), b) || b.size() != 2) return false;
    rest = b;
    if (!parse_code(inner.substr(24, 12), b) || b.size() != 6) return false;
    rest.insert(rest.end(), b.begin(), b.end());
    // The fourth group gave two bytes and the fifth six, together the eight of Data4, which have
    // the same order in text and in the record.
    std::memcpy(out.Data4, rest.data(), 8);
    return true;
}

// A GUID that is not in menu_words is still a valid binding and is shown in braces, the form that
// --bind accepts for it.
std::string command_text(const binding& b) {
    if (b.kind == kind_eleven) return std::string(command_of_slot(b.slot).name) + " (one of the eleven)";
    for (const menu_word& w : menu_words)
        if (guid_equal(w.guid, b.command)) return std::string("menu.") + w.word + " (" + w.path + ")";
    return guid_text(b.command);
}

// Without a stored codelength this is the default, 4. A stored value outside 1 to 8, such as 0 or
// 12, counts as 8, the same rule that describe_config follows.
std::size_t code_length_of(const std::vector<config_record>& records) {
    const std::int32_t length = number_of(records, "codelength");
    return length >= 1 && length <= static_cast<std::int32_t>(code_bytes) ? static_cast<std::size_t>(length) : code_bytes;
}

}  // namespace

bool add_binding(std::vector<config_record>& records, const std::string& request, std::string& error) {
    // Neither a code nor a GUID contains an equals sign, so the first one is the divider.
    const std::size_t equals = request.find('=');
    if (equals == std::string::npos) {
        error = "--bind takes CODE=COMMAND, e.g. --bind 20DF02FD=menu.play-or-pause, not \"" + request + "\"";
        return false;
    }
    const std::string code_part = request.substr(0, equals);
    std::string command_part = request.substr(equals + 1);
    bool repeats = false;
    const std::size_t comma = command_part.find(',');
    if (comma != std::string::npos) {
        if (normalized(command_part.substr(comma + 1)) != "repeats") {
            error = "--bind " + request + ": after the command only \",repeats\" may follow";
            return false;
        }
        repeats = true;
        command_part.erase(comma);
    }
    const std::size_t length = code_length_of(records);
    bytes code;
    // Only the exact configured length will do. A shorter code would be padded with zeros in the
    // record, and those would then be compared as part of it.
    if (!parse_code(code_part, code) || code.size() != length) {
        error = "--bind " + request + ": \"" + code_part + "\" is not a code of " + std::to_string(length) +
                " hex bytes (the configured code length), e.g. 20DF02FD";
        return false;
    }
    bool zeros = true;
    for (std::uint8_t c : code) zeros = zeros && c == 0;
    if (zeros) {
        error = "--bind " + request + ": a code of zeros cannot be told from no code";
        return false;
    }

    // Zeroed, so the bytes behind a code shorter than eight are stored as zeros.
    binding b{};
    std::memcpy(b.code, code.data(), code.size());
    const std::string word = normalized(command_part);
    bool found = false;
    // "menu." has five characters, the same five that substr(5) drops below. An unknown word after
    // it is an error and is not looked up among the eleven.
    if (word.rfind("menu.", 0) == 0) {
        for (const menu_word& w : menu_words)
            if (word.substr(5) == w.word) {
                b.kind = kind_menu;
                b.command = w.guid;
                found = true;
            }
    } else if (!word.empty() && word.front() == '{') {
        std::string upper = command_part;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Any well-formed GUID is accepted without a check that the player has such a command. If
        // parse_guid fails, b may be half filled, but the test of found below returns before it is
        // used.
        found = parse_guid(upper, b.command);
        b.kind = kind_menu;
    } else if (const command_word* eleven = find_command(word)) {
        b.kind = kind_eleven;
        b.slot = static_cast<std::uint8_t>(eleven->slot);
        found = true;
    }
    if (!found) {
        error = "--bind " + request + ": \"" + command_part + "\" is no command; give one of " + command_names() +
                ", menu.WORD (see --help) or a command's GUID in braces";
        return false;
    }
    if (b.kind == kind_menu && repeats) b.flags = flag_repeats;
    if (b.kind == kind_eleven && repeats) {
        error = "--bind " + request + ": one of the eleven repeats as its own row does; \",repeats\" is for menu commands";
        return false;
    }

    std::vector<binding> list;
    // Stays valid down to the end of the function, because nothing changes the records before the
    // new list is stored.
    auto it = record_of(records);
    if (it != records.end() && !parse(it->payload, list)) {
        error = "the bindings' record in the file is damaged; --unbind cannot mend it, delete the file or its record";
        return false;
    }
    // Stored codes may be longer than the current code length; their first bytes decide. At length
    // 4 a stored 20 DF 02 FD 01 clashes with a new 20DF02FD.
    for (const binding& other : list)
        if (std::memcmp(other.code, b.code, length) == 0) {
            error = "--bind " + request + ": " + hex_code(b.code, length) + " is bound to " + command_text(other) + " already";
            return false;
        }
    // As the page refuses it: a code of one of the eleven would never reach the binding.
    const std::vector<std::uint8_t> table = code_table_of(records);
    // Slot 2, for example, starts at byte 16. The table has room for eleven slots, so
    // command_count must not go beyond that.
    for (std::size_t slot = 0; slot < command_count; ++slot) {
        const std::uint8_t* held = table.data() + slot * code_bytes;
        bool learned = false;
        for (std::size_t i = 0; i < length; ++i) learned = learned || held[i] != 0;
        if (learned && std::memcmp(held, b.code, length) == 0) {
            error = "--bind " + request + ": " + hex_code(b.code, length) + " is the code of " + command_of_slot(slot).name +
                    " (one of the eleven) already";
            return false;
        }
    }
    // parse refuses a count above 64, so storing one entry more would make the whole list
    // unreadable.
    if (list.size() >= max_bindings) {
        error = "--bind " + request + ": 64 bindings at most; remove one with --unbind";
        return false;
    }
    // The new entry goes last, so the existing order is kept.
    list.push_back(b);
    if (it == records.end())
        records.push_back({bindings_guid, format(list)});
    else
        it->payload = format(list);
    return true;
}

// The code must have the length configured now, whatever it was when the binding was made.
bool remove_binding(std::vector<config_record>& records, const std::string& code_text, std::string& error) {
    bytes code;
    const std::size_t length = code_length_of(records);
    if (!parse_code(code_text, code) || code.size() != length) {
        error = "--unbind: \"" + code_text + "\" is not a code of " + std::to_string(length) + " hex bytes";
        return false;
    }
    std::vector<binding> list;
    auto it = record_of(records);
    if (it == records.end() || !parse(it->payload, list)) {
        error = "--unbind " + code_text + ": the file holds no bindings" +
                std::string(it == records.end() ? "" : " that can be read (the record is damaged)");
        return false;
    }
    std::vector<binding> kept;
    // Filters into a new list so that every match goes, not just the first. Several can match
    // after codelength was lowered, when codes that differed only in later bytes look alike.
    for (const binding& b : list)
        if (std::memcmp(b.code, code.data(), length) != 0) kept.push_back(b);
    if (kept.size() == list.size()) {
        error = "--unbind " + code_text + ": no binding has the code " + hex_code(code.data(), length);
        return false;
    }
    if (kept.empty())
        records.erase(it);
    else
        it->payload = format(kept);
    return true;
}

std::vector<std::string> describe_bindings(const std::vector<config_record>& records) {
    std::vector<std::string> lines;
    // record_of takes a modifiable vector, so the functions that only read search for themselves.
    auto it = std::find_if(records.begin(), records.end(), [](const config_record& r) { return guid_equal(r.guid, bindings_guid); });
    if (it == records.end()) return lines;
    std::vector<binding> list;
    if (!parse(it->payload, list)) {
        lines.push_back("the bindings' record (" + std::to_string(it->payload.size()) +
                        " bytes) is damaged or another version's: the component uses no binding and keeps the record "
                        "as it is until the buttons are changed");
        return lines;
    }
    const std::size_t length = code_length_of(records);
    for (const binding& b : list)
        lines.push_back("bind " + hex_code(b.code, length) + " -> " + command_text(b) +
                        (b.flags & flag_repeats ? ", repeats while held" : ""));
    return lines;
}

// The pointer must give at least the configured code length in bytes, and eight cover every case.
// If several bindings match, the first in the record wins.
std::string command_bound_to(const std::vector<config_record>& records, const std::uint8_t* code) {
    auto it = std::find_if(records.begin(), records.end(), [](const config_record& r) { return guid_equal(r.guid, bindings_guid); });
    std::vector<binding> list;
    if (it == records.end() || !parse(it->payload, list)) return {};
    const std::size_t length = code_length_of(records);
    for (const binding& b : list)
        if (std::memcmp(b.code, code, length) == 0) return command_text(b);
    return {};
}

std::string menu_command_name(const GUID& command) {
    for (const menu_word& w : menu_words)
        if (guid_equal(w.guid, command)) return w.path;
    return guid_text(command);
}

// An empty but well-formed record gives 0, just as a missing one does.
int binding_count(const std::vector<config_record>& records) {
    auto it = std::find_if(records.begin(), records.end(), [](const config_record& r) { return guid_equal(r.guid, bindings_guid); });
    std::vector<binding> list;
    if (it == records.end()) return 0;
    return parse(it->payload, list) ? static_cast<int>(list.size()) : -1;
}

std::string usage_of_bindings() {
    std::string text = "                     WORD of the player's Playback menu:";
    std::size_t column = text.size();
    for (const menu_word& w : menu_words) {
        const std::string piece = std::string(" ") + w.word;
        // Wraps before a word that would take the line past 100 characters. The new line starts
        // with 20 spaces, and the blank that begins each piece makes the twenty-first.
        if (column + piece.size() > 100) {
            text += "\n                    ";
            column = 20;
        }
        text += piece;
        column += piece.size();
    }
    return text + "\n";
}

}  // namespace kavu_host
