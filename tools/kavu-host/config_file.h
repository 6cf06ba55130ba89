// kavu-host's configuration file: the component's stored configuration exactly as the entry object's
// write configuration produces it, a sequence of records of a 16-byte GUID, a 32-bit little-endian
// payload length and the payload. kavu-host knows the component's fourteen settings by GUID, so that
// --set and --show-config can work on the file without loading the component.
#pragma once
#include "host/guid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavu_host {

using bytes = std::vector<std::uint8_t>;

struct config_record {
    GUID guid;
    bytes payload;
};

// Only complete records: the component must never see a record cut short, since its reading of one
// would fail with an error that cannot be allowed to cross into this program.
struct parsed_config {
    std::vector<config_record> records;
    bool damaged = false;
    std::size_t damaged_at = 0;  // where the first incomplete record begins
};

// Hex bytes, optionally separated by spaces, colons or dashes ("01020304", "01 02 03 04"): at least
// one, at most a code slot's 8. False for anything else.
bool parse_code(const std::string& text, bytes& code);

parsed_config parse_config(const bytes& data);
bytes serialize_config(const std::vector<config_record>& records);

enum class file_status { read, missing, unreadable };

// Reads the whole file. On unreadable, error is the system's error number.
file_status read_whole_file(const std::wstring& path, bytes& out, unsigned long& error);
// Writes to a temporary file beside it and then replaces the file, so a failed write leaves the old one.
bool write_whole_file(const std::wstring& path, const bytes& data, unsigned long& error);

// Applies one "NAME=VALUE" (see usage_of_settings) to the records, adding a record when the setting has
// none. False, with a message in error, for an unknown name or a value that does not fit its setting
// (the message lists the valid values). A number outside the values the page offers is stored as given,
// since tests of the component need such values; warning then says so.
bool apply_setting(std::vector<config_record>& records, const std::string& assignment, std::string& error,
                   std::string& warning);
bool apply_setting(std::vector<config_record>& records, const std::string& assignment, std::string& error);

// One line per setting, as the component would take it from these records.
std::vector<std::string> describe_config(const std::vector<config_record>& records);

// The names --set understands, for the help text.
std::string usage_of_settings();

std::string guid_text(const GUID& guid);

// The 88-byte code table of the records (zeros where none is stored).
std::vector<std::uint8_t> code_table_of(const std::vector<config_record>& records);
// Whether the records hold the setting (else the component takes its default).
bool has_setting(const std::vector<config_record>& records, const std::string& name);

// A text setting (port, initstring) as stored in the records, or its default.
std::string text_of(const std::vector<config_record>& records, const std::string& name);

// A boolean, integer or named setting as the component takes it from the records.
std::int32_t number_of(const std::vector<config_record>& records, const std::string& name);
// "20 DF 01 FE"
std::string hex_code(const std::uint8_t* data, std::size_t size);

}  // namespace kavu_host
