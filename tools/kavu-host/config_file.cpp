/*
 * Converts a configuration file between raw bytes and a list of records, and reads, changes and
 * describes the settings in that list. The file is a plain run of records, each a 16-byte GUID, a
 * 4-byte length and a payload. The settings table joins each GUID to a name, a type and a default,
 * and the lookups by name or GUID go through it. An edit runs through read_whole_file,
 * parse_config, apply_setting, serialize_config and write_whole_file in that order. Records with
 * an unknown GUID are carried along in place, so they survive a rewrite.
 */
#include "config_file.h"

#include "vocabulary.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavu_host {

namespace {

constexpr std::size_t guid_size = 16;
// The GUID and the 32-bit payload length that follows it.
constexpr std::size_t header_size = guid_size + 4;
constexpr std::size_t slot_count = 11;
constexpr std::size_t slot_size = 8;
// 11 * 8 = 88 bytes. A codes record shorter than this is treated as if it held no table, and bytes
// beyond it are ignored.
constexpr std::size_t codes_size = slot_count * slot_size;
// Used for display only: apply_setting stores a longer delay as given.
constexpr std::int32_t max_delay_ms = 10000;

// The type decides how a payload is read: one byte for boolean, four for integer and named, raw
// bytes for text, and the table of slots for codes.
enum class kind { boolean, integer, named, text, codes };

// Rows are filled by position, so a named setting has to spell out low and high to get to words,
// and a row that stops early keeps the full 32-bit range.
struct setting_info {
    const char* name;
    GUID guid;
    kind type;
    std::int32_t default_number;  // boolean, integer and named settings
    const char* default_text;     // text settings
    // integer settings: the values the page offers; others are stored, with a warning
    std::int32_t low = INT32_MIN, high = INT32_MAX;
    named_setting words = named_setting::parity;  // named settings
};

// The component's settings, in its order of construction.
const setting_info settings[] = {
    {"enabled", {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x79}}, kind::boolean, 0, nullptr},
    {"baudrate", {0x66d9e027, 0xa2bb, 0x4feb, {0xbf, 0x2b, 0x5b, 0x72, 0x6b, 0xed, 0xf8, 0x45}}, kind::integer, 9600, nullptr, 1},
    {"initstring", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1a}}, kind::text, 0, "IR"},
    {"port", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1b}}, kind::text, 0, "COM1"},
    {"parity", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1c}}, kind::named, 0, nullptr,
     INT32_MIN, INT32_MAX, named_setting::parity},
    {"databits", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1d}}, kind::integer, 8, nullptr, 5, 8},
    {"stopbits", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1e}}, kind::named, 0, nullptr,
     INT32_MIN, INT32_MAX, named_setting::stopbits},
    {"handshake", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1f}}, kind::named, 0, nullptr,
     INT32_MIN, INT32_MAX, named_setting::handshake},
    {"dtr", {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x78}}, kind::boolean, 1, nullptr},
    {"rts", {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x77}}, kind::boolean, 1, nullptr},
    {"codelength", {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x76}}, kind::integer, 4, nullptr, 1, 8},
    {"startupdelay", {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x75}}, kind::integer, 50, nullptr},
    {"commanddelay", {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x74}}, kind::integer, 200, nullptr},
    {"codes", {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x19}}, kind::codes, 0, nullptr},
};

// The codes table is left out on purpose, because it is set slot by slot through code.COMMAND.
// Callers must expect null for it as for an unknown name.
const setting_info* find_setting(const std::string& name) {
    const std::string n = normalized(name);
    for (const setting_info& s : settings)
        if (n == s.name && s.type != kind::codes) return &s;
    // The page's label for it.
    if (n == "flowcontrol") return find_setting("handshake");
    return nullptr;
}

std::string setting_names() {
    std::string out;
    for (const setting_info& s : settings)
        if (s.type != kind::codes) out += (out.empty() ? "" : ", ") + std::string(s.name);
    // The codes row was skipped above, so its form is added by hand.
    return out + ", code.COMMAND";
}

// Breaks a list of words after its commas so that no line is longer than width.
std::string wrapped(const std::string& list, std::size_t width, const std::string& line_break) {
    std::string out;
    // line counts the characters on the current output line. While it is 0 no break is made, so an
    // item longer than width gets a line to itself instead of an endless run of breaks.
    std::size_t line = 0, at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(", ", at);
        // The comma and the blank stay with the word before them. At the end of the list there is
        // no separator and the rest is the item.
        end = end == std::string::npos ? list.size() : end + 2;
        std::string item = list.substr(at, end - at);
        // With a width of 70 and 65 characters on the line, a 7-character item would make 72, so
        // it moves to the next line. The blank left at the end of the old line is removed first.
        if (line && line + item.size() > width) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += line_break;
            line = 0;
        }
        out += item;
        line += item.size();
        at = end;
    }
    return out;
}

// For baudrate this gives "1 or more", for databits "5 to 8". Callers use it only for a setting
// that has a lower limit or a value out of range, so the bare 32-bit minimum is not printed.
std::string range_text(const setting_info& s) {
    if (s.high == INT32_MAX) return std::to_string(s.low) + " or more";
    return std::to_string(s.low) + " to " + std::to_string(s.high);
}

// Unlike find_setting this one also finds the codes row, so describe_config does not list that
// record as unknown.
const setting_info* find_setting_by_guid(const GUID& guid) {
    for (const setting_info& s : settings)
        if (guid_equal(s.guid, guid)) return &s;
    return nullptr;
}

// Relies on codes being the last row of the table; a new setting has to go in before it.
const setting_info& codes_setting() { return settings[sizeof settings / sizeof settings[0] - 1]; }

// The pointer is good only until a record is added or removed. If a GUID occurs twice, the first
// record is used, for reading and writing alike.
config_record* find_record(std::vector<config_record>& records, const GUID& guid) {
    for (config_record& r : records)
        if (guid_equal(r.guid, guid)) return &r;
    return nullptr;
}

const config_record* find_record(const std::vector<config_record>& records, const GUID& guid) {
    for (const config_record& r : records)
        if (guid_equal(r.guid, guid)) return &r;
    return nullptr;
}

// An existing record keeps its place in the file and a new one goes to the end, so editing a
// setting does not reorder the rest.
void set_record(std::vector<config_record>& records, const GUID& guid, bytes payload) {
    if (config_record* r = find_record(records, guid)) {
        r->payload = std::move(payload);
    } else {
        records.push_back({guid, std::move(payload)});
    }
}

bool parse_boolean(const std::string& text, bool& value) {
    const std::string t = normalized(text);
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        value = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "no" || t == "off") {
        value = false;
        return true;
    }
    return false;
}

// Accepts a whole decimal number with an optional sign and nothing around it. value is left alone
// on failure.
bool parse_int32(const std::string& text, std::int32_t& value) {
    // strtoll would turn an empty text into 0 with nothing left over, which would pass the tests
    // below.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // "12x" stops at the x and is refused. Leading blanks need their own test because strtoll
    // skips them silently.
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // long long is wider than the target: 2147483648 parses without an error and is refused only
    // here.
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

std::string quoted(const bytes& text) {
    std::string out = "\"";
    for (std::uint8_t c : text) {
        // As the user typed it: a backslash is itself (\\.\COM2), only the quote is marked.
        if (c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Room for the backslash, the x, two hex digits and the final zero; a tab becomes
            // \x09.
            char piece[5];
            std::snprintf(piece, sizeof piece, "\\x%02X", c);
            out += piece;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Low byte first: 9600 is 0x2580 and is stored as 80 25 00 00. Going through unsigned gives a
// negative value its two's complement bytes.
bytes int32_payload(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

// Needs at least four bytes, which the callers check first; further bytes are ignored.
std::int32_t int32_of(const bytes& payload) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(payload[0]) | static_cast<std::uint32_t>(payload[1]) << 8 |
                                     static_cast<std::uint32_t>(payload[2]) << 16 | static_cast<std::uint32_t>(payload[3]) << 24);
}

}  // namespace

// Reads hex digits in pairs, upper or lower case, with blanks, colons or hyphens allowed between
// bytes. On failure code may hold the bytes read so far, so only the result tells whether it can
// be used. parse_guid also reads its groups with it.
bool parse_code(const std::string& text, bytes& code) {
    code.clear();
    // The first digit of a pair that waits for its second; -1 when none does.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            // A separator inside a pair is an error: "20 DF" is two bytes, but "2 0" is refused.
            if (high >= 0) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            // For "DF" this is 13 * 16 + 15 = 223.
            code.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // Refuses an odd digit at the end, a text without digits, and more than the eight bytes a slot
    // can hold.
    return high < 0 && !code.empty() && code.size() <= slot_size;
}

std::string guid_text(const GUID& g) {
    // The text has 38 characters and a final zero, so 40 are enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Walks from record to record and stops at the first that does not fit into the data. The records
// before it are still returned, so the caller must look at damaged before it writes them back: the
// bytes from damaged_at on are not among them.
parsed_config parse_config(const bytes& data) {
    parsed_config parsed;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < header_size) break;
        const std::size_t length = static_cast<std::size_t>(data[at + 16]) | static_cast<std::size_t>(data[at + 17]) << 8 |
                                   static_cast<std::size_t>(data[at + 18]) << 16 |
                                   static_cast<std::size_t>(data[at + 19]) << 24;
        // Subtracts from what is left instead of adding length to at, so a huge length cannot
        // overflow. With 21 bytes left, 1 remains after the header, so a length of 4 ends the
        // walk.
        if (data.size() - at - header_size < length) break;
        config_record record;
        // Copied because the bytes in the data need not be aligned for a GUID. The file holds the
        // GUID as it lies in memory, and serialize_config writes it the same way.
        std::memcpy(&record.guid, &data[at], guid_size);
        record.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(at + header_size),
                              data.begin() + static_cast<std::ptrdiff_t>(at + header_size + length));
        parsed.records.push_back(std::move(record));
        at += header_size + length;
    }
    // Only the two breaks above leave bytes over, and at is then the start of the record that did
    // not fit.
    if (at < data.size()) {
        parsed.damaged = true;
        parsed.damaged_at = at;
    }
    return parsed;
}

// The counterpart of parse_config: undamaged data that is parsed and serialized again gives the
// same bytes, order and duplicates included.
bytes serialize_config(const std::vector<config_record>& records) {
    bytes out;
    for (const config_record& r : records) {
        const auto* guid = reinterpret_cast<const std::uint8_t*>(&r.guid);
        out.insert(out.end(), guid, guid + guid_size);
        const auto length = static_cast<std::uint32_t>(r.payload.size());
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

file_status read_whole_file(const std::wstring& path, bytes& out, unsigned long& error) {
    out.clear();
    error = 0;
    // Sharing for reading only makes the open fail while another program has the file open for
    // writing, so a half-written file is not read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        // Only a missing file counts as missing. A missing folder reports another error code and
        // ends up as unreadable.
        return error == ERROR_FILE_NOT_FOUND ? file_status::missing : file_status::unreadable;
    }
    file_status status = file_status::read;
    for (;;) {
        std::uint8_t chunk[4096];
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
            // Fetched before CloseHandle, which could replace the thread's last error.
            error = GetLastError();
            status = file_status::unreadable;
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        out.insert(out.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    // Drops what was read before the error, so part of a file cannot pass for a whole one.
    if (status != file_status::read) out.clear();
    return status;
}

// Writes a neighbouring file first and then moves it over the target, so a failed write leaves the
// old configuration in place. Being in the same folder, the move is a rename on one volume.
bool write_whole_file(const std::wstring& path, const bytes& data, unsigned long& error) {
    const std::wstring temporary = path + L".new";
    // CREATE_ALWAYS replaces a .new file left over from an interrupted run.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    DWORD written = 0;
    // With no data the write is skipped and counts as a success, which produces an empty file.
    const BOOL ok = data.empty() || WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    error = ok ? 0 : GetLastError();
    // Must come before the delete or move below: the file was opened without sharing, so both
    // would fail while the handle is open.
    CloseHandle(file);
    // WriteFile can succeed and still write fewer bytes than asked. Such a short write has no
    // error code of its own, so one is supplied.
    if (!ok || (!data.empty() && written != data.size())) {
        if (ok) error = ERROR_WRITE_FAULT;
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Saved before DeleteFileW can overwrite it.
        error = GetLastError();
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// Handles one NAME=VALUE. On false, error says why and the records are unchanged; on true, warning
// may hold a note about an unusual value that was stored nevertheless.
bool apply_setting(std::vector<config_record>& records, const std::string& assignment, std::string& error,
                   std::string& warning) {
    warning.clear();
    // Only the first equals sign divides, so a text value may contain more of them.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        error = "--set needs NAME=VALUE, got \"" + assignment + "\"";
        return false;
    }
    const std::string name = normalized(assignment.substr(0, equals));
    // Not normalized, since a text setting has to keep its case and blanks.
    const std::string value = assignment.substr(equals + 1);

    if (name.compare(0, 5, "code.") == 0) {
        const command_word* command = find_command(name.substr(5));
        if (!command) {
            error = "--set: unknown command \"" + name.substr(5) + "\" in " + name + "; the commands are " + command_names();
            return false;
        }
        bytes code;
        if (!parse_code(value, code)) {
            error = "--set " + name + ": \"" + value + "\" is not a code of 1 to 8 hex bytes, e.g. 20DF01FE";
            return false;
        }
        const std::size_t slot = command->slot;
        // Starts from zeros and takes over the stored table only if it is complete. The other
        // commands keep their codes that way, while a table that is too short is replaced as a
        // whole.
        bytes table(codes_size, 0);
        if (const config_record* r = find_record(records, codes_setting().guid); r && r->payload.size() >= codes_size)
            table.assign(r->payload.begin(), r->payload.begin() + codes_size);
        // Clears all eight bytes of the slot first. Without this, a 4-byte code written over an
        // 8-byte one would keep the last four bytes of the old code.
        std::fill(table.begin() + static_cast<std::ptrdiff_t>(slot * slot_size),
                  table.begin() + static_cast<std::ptrdiff_t>((slot + 1) * slot_size), 0);
        std::copy(code.begin(), code.end(), table.begin() + static_cast<std::ptrdiff_t>(slot * slot_size));
        set_record(records, codes_setting().guid, std::move(table));
        return true;
    }

    const setting_info* s = find_setting(name);
    if (!s) {
        error = "--set: unknown setting \"" + name + "\"; the settings are " + setting_names();
        return false;
    }
    switch (s->type) {
    case kind::boolean: {
        bool on = false;
        if (!parse_boolean(value, on)) {
            error = "--set " + std::string(s->name) + ": \"" + value + "\" is not 0/1, true/false, yes/no or on/off";
            return false;
        }
        set_record(records, s->guid, bytes{static_cast<std::uint8_t>(on ? 1 : 0)});
        return true;
    }
    case kind::named: {
        int code = 0;
        std::int32_t number = 0;
        // Words are tried before numbers; a plain number is the fallback and brings a warning.
        if (code_of_word(s->words, value, code)) {
            number = code;
        } else if (parse_int32(value, number)) {
            // A code the page never stores: kept, since tests of the component need such values.
            warning = "--set " + std::string(s->name) + "=" + value + " is none of the values the page offers (" +
                      word_list(s->words) + "); stored as given";
        } else {
            error = "--set " + std::string(s->name) + ": unknown value \"" + value + "\"; the values are " +
                    word_list(s->words);
            return false;
        }
        set_record(records, s->guid, int32_payload(number));
        return true;
    }
    case kind::integer: {
        std::int32_t number = 0;
        if (!parse_int32(value, number)) {
            error = "--set " + std::string(s->name) + ": \"" + value + "\" is not a 32-bit decimal integer" +
                    (s->low != INT32_MIN ? " (" + range_text(*s) + ")" : std::string());
            return false;
        }
        // Only a warning: databits=9 is stored, with the note "5 to 8".
        if (number < s->low || number > s->high)
            warning = "--set " + std::string(s->name) + "=" + value + " is out of range (" + range_text(*s) +
                      "); stored as given";
        set_record(records, s->guid, int32_payload(number));
        return true;
    }
    case kind::text:
        // Stored without a final zero; the record's length is the length of the text, and an empty
        // text makes an empty payload.
        set_record(records, s->guid, bytes(value.begin(), value.end()));
        return true;
    // find_setting does not return this row; the case is there to make the switch complete.
    case kind::codes:
        break;
    }
    error = "--set: unknown setting \"" + name + "\"";
    return false;
}

// For callers that have no use for the warning; the value is stored all the same.
bool apply_setting(std::vector<config_record>& records, const std::string& assignment, std::string& error) {
    std::string warning;
    return apply_setting(records, assignment, error, warning);
}

// Lists the settings in table order whether stored or not, with the codes as one line per command,
// and then the records that are not settings. Each line tells a default from a stored value and
// says when a stored record is too short to be used.
std::vector<std::string> describe_config(const std::vector<config_record>& records) {
    std::vector<std::string> lines;
    for (const setting_info& s : settings) {
        const config_record* r = find_record(records, s.guid);
        const char* origin = r ? "" : " (default)";
        std::string line = std::string(s.name) + " = ";
        switch (s.type) {
        case kind::boolean:
            // Tested before payload[0] is read below, which an empty record does not have.
            if (r && r->payload.empty()) {
                line += std::string(s.default_number ? "true" : "false") + " (default: the stored record is empty)";
            } else {
                line += (r ? r->payload[0] != 0 : s.default_number != 0) ? "true" : "false";
                line += origin;
            }
            break;
        case kind::integer:
        case kind::named:
            // int32_of needs four bytes, so a shorter record is shown as the default, the value
            // number_of also returns.
            if (r && r->payload.size() < 4) {
                line += std::to_string(s.default_number) + " (default: the stored record has only " +
                        std::to_string(r->payload.size()) + " bytes)";
            } else {
                const std::int32_t value = r ? int32_of(r->payload) : s.default_number;
                if (s.type == kind::named) {
                    const std::string word = word_of_code(s.words, value);
                    // A stored number without a word is printed as it is, together with the words
                    // that exist, so nothing unusual is hidden.
                    line += word.empty() ? std::to_string(value) + " (not one of: " + word_list(s.words) + ")" : word;
                } else {
                    line += std::to_string(value);
                    if (value < s.low || value > s.high) line += " (out of range: " + range_text(s) + ")";
                    // The component waits no delay below 0 and none above 10 s, whatever is stored.
                    const bool delay = std::strcmp(s.name, "startupdelay") == 0 || std::strcmp(s.name, "commanddelay") == 0;
                    // A stored 15000 reads "15000 (10000 in effect)" and a stored -5 reads "-5 (0
                    // in effect)".
                    if (delay && (value < 0 || value > max_delay_ms))
                        line += " (" + std::to_string(value < 0 ? 0 : max_delay_ms) + " in effect)";
                }
                line += origin;
            }
            break;
        case kind::text:
            line += quoted(r ? r->payload : bytes(s.default_text, s.default_text + std::strlen(s.default_text)));
            line += origin;
            break;
        case kind::codes: {
            bytes table(codes_size, 0);
            bool stored = r && r->payload.size() >= codes_size;
            if (stored) table.assign(r->payload.begin(), r->payload.begin() + codes_size);
            // Only the code length's bytes take part in a match, so those are the code; the rest of a
            // slot is shown only when it holds something.
            const std::int32_t stored_length = number_of(records, "codelength");
            // Must follow the same rule as code_length_of in bindings_file.cpp, or the listing and
            // the bindings would disagree about what a code is.
            const std::size_t length =
                stored_length >= 1 && stored_length <= static_cast<std::int32_t>(slot_size) ? static_cast<std::size_t>(stored_length) : slot_size;
            for (std::size_t slot = 0; slot < slot_count; ++slot) {
                const std::uint8_t* code = &table[slot * slot_size];
                std::string notes;
                // Judged by the compared bytes alone, so a slot can be "not learned" and still
                // have a tail that the next note shows.
                if (std::all_of(code, code + length, [](std::uint8_t b) { return b == 0; })) notes = "not learned";
                if (std::any_of(code + length, code + slot_size, [](std::uint8_t b) { return b != 0; }))
                    notes += (notes.empty() ? "" : "; ") + std::string("then ") + hex_code(code + length, slot_size - length) +
                             ", not compared at code length " + std::to_string(length);
                if (r && !stored) notes += (notes.empty() ? "" : "; ") + std::string("default: the stored table is too short");
                else if (!r) notes += (notes.empty() ? "" : "; ") + std::string("default");
                lines.push_back(std::string("code.") + command_of_slot(slot).name + " = " + hex_code(code, length) +
                                (notes.empty() ? "" : " (" + notes + ")"));
            }
            // The slots' lines are in the list already; going on to the next setting skips the
            // push below, which would add a bare "codes = ".
            continue;
        }
        }
        lines.push_back(line);
    }
    // {61C58C9C-7407-464D-A2C3-E96251B7774A}: the Buttons page's record, which the bindings' lines show.
    constexpr GUID bindings_guid = {0x61c58c9c, 0x7407, 0x464d, {0xa2, 0xc3, 0xe9, 0x62, 0x51, 0xb7, 0x77, 0x4a}};
    // Runs over the records themselves, since anything without a row in the table cannot turn up
    // in the loop above.
    for (const config_record& r : records) {
        if (guid_equal(r.guid, bindings_guid))
            lines.push_back("bindings = the Buttons page's record " + guid_text(r.guid) + " of " +
                            std::to_string(r.payload.size()) + " bytes");
        else if (!find_setting_by_guid(r.guid))
            lines.push_back("unknown record " + guid_text(r.guid) + " of " + std::to_string(r.payload.size()) + " bytes");
    }
    return lines;
}

// The ranges here are typed by hand and must be kept in step with the settings table. The words
// and command names come from the vocabulary.
std::string usage_of_settings() {
    return "      enabled, dtr, rts     0/1, true/false, yes/no or on/off\n"
           "      port, initstring      text (ANSI code page), may be empty\n"
           "      baudrate              a number, e.g. 9600\n"
           "      databits              5 to 8\n"
           "      parity                " + word_list(named_setting::parity) + "\n"
           "      stopbits              " + word_list(named_setting::stopbits) + "\n"
           "      handshake             " + word_list(named_setting::handshake) + "\n"
           "      codelength            1 to 8 (bytes per code)\n"
           "      startupdelay, commanddelay   milliseconds\n"
           "      code.COMMAND          1 to 8 hex bytes, e.g. code.play=20DF01FE, for COMMAND one of\n"
           "                            " + wrapped(command_names(), 70, "\n                            ") + "\n"
           "      A number outside a setting's values is stored as given, with a warning.\n";
}

// The result is 88 bytes in every case, all zeros if the record is missing or too short, so
// callers can index any of the eleven slots without a size check.
std::vector<std::uint8_t> code_table_of(const std::vector<config_record>& records) {
    bytes table(codes_size, 0);
    if (const config_record* r = find_record(records, codes_setting().guid); r && r->payload.size() >= codes_size)
        table.assign(r->payload.begin(), r->payload.begin() + codes_size);
    return table;
}

// Tells whether a record exists, not whether its payload is usable. For "codes" it is false, as
// find_setting does not know that name.
bool has_setting(const std::vector<config_record>& records, const std::string& name) {
    const setting_info* s = find_setting(name);
    return s && find_record(records, s->guid);
}

std::string text_of(const std::vector<config_record>& records, const std::string& name) {
    const setting_info* s = find_setting(name);
    if (!s || s->type != kind::text) return {};
    const config_record* r = find_record(records, s->guid);
    // A stored empty text is returned as empty; only a missing record gives the default.
    return r ? std::string(r->payload.begin(), r->payload.end()) : std::string(s->default_text);
}

// Booleans come back as 0 or 1. An unknown name gives 0, which the caller cannot tell from a
// stored 0, so a misspelt name goes unnoticed.
std::int32_t number_of(const std::vector<config_record>& records, const std::string& name) {
    const setting_info* s = find_setting(name);
    if (!s) return 0;
    const config_record* r = find_record(records, s->guid);
    if (!r) return s->default_number;
    if (s->type == kind::boolean) return r->payload.empty() ? s->default_number : r->payload[0] != 0;
    // A record with fewer than four bytes counts as missing.
    return r->payload.size() < 4 ? s->default_number : int32_of(r->payload);
}

// Bytes are separated by blanks, as in "20 DF 02 FD", a form parse_code reads back. A size of 0
// gives an empty text.
std::string hex_code(const std::uint8_t* data, std::size_t size) {
    std::string out;
    char piece[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", data[i]);
        out += piece;
    }
    return out;
}

}  // namespace kavu_host
