// kavu-monitor: opens the receiver's serial port the way foo_kavu does, without the component or the
// player, and prints every byte the receiver sends, so that a user can see what it really sends.
//
// The settings go through the component's own settings store: a kavu-host config file is read by the
// same code that reads the player's stored configuration, the options then assign the settings, and the
// port is brought up in the component's order (open, line setup, flow control, DTR and RTS, startup
// delay, init string). Unlike the component, every refused step is explained on the spot.
#include "tools/kavu-host/config_file.h"
#include "tools/kavu-host/error_text.h"
#include "tools/kavu-host/port_claim.h"
#include "tools/kavu-host/vocabulary.h"
#include "tools/kavu-monitor/code_grouper.h"
#include "receiver/code_window.h"

#include "host/exceptions.h"
#include "host/stream.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "settings/text_conversion.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int exit_ok = 0;
// Also the status when the events cannot be created, or when another of the project's programs
// holds the port and --share-port is not given.
constexpr int exit_no_port = 1;      // the port could not be opened, or went away while listening
constexpr int exit_usage = 2;        // bad command line or config file
constexpr int exit_step_failed = 3;  // the port opened, but a setup step failed (its message says which)

// The usage text repeats the defaults and limits as plain words, so a change to these constants
// needs the same change there.
constexpr DWORD default_gap_ms = 50;
constexpr int max_code_length = 8;
// As the component's port open: a startup delay of 0 or less waits not at all, and none waits longer.
constexpr long long max_startup_delay_ms = 10000;
// The component bounds the init-string write the same way, so a port that never lets data out (hardware
// flow control with the lines low) cannot hold it.
constexpr DWORD init_write_timeout_ms = 2000;

// Printed with fputs, not as a format string, so a percent sign in it would need no doubling. An
// option added to parse_options needs its line here as well.
const char usage[] =
    "usage: kavu-monitor --port NAME | --config FILE [options]\n"
    "\n"
    "From a shell, run it as build/kavu-monitor, which runs it under the project's Wine.\n"
    "\n"
    "Opens a serial port the way foo_kavu does (line settings, flow control, DTR and RTS, startup delay,\n"
    "init string) and prints every byte the receiver sends, in hex, one code per line, with the time\n"
    "between bytes. It shows whether the receiver answers the init string with \"OK\" and what each button\n"
    "sends. The component is not involved; close the player (or untick Enabled) first, since only one\n"
    "program at a time can hold the port. Windows refuses a second one; Wine lets it open the port, and\n"
    "the two then split the receiver's bytes, so codes come in pieces. The monitor refuses a port that\n"
    "kavu-host (with Enabled ticked) or another kavu-monitor of the same Wine prefix holds.\n"
    "\n"
    "Settings (defaults are the component's; with --config, the file's, which the options override):\n"
    "  --config FILE        take the settings from a kavu-host config file (kavu-host.cfg)\n"
    "  --port NAME          the port, e.g. COM3\n"
    "  --baud N             baud rate (9600)\n"
    "  --databits N         5 to 8 (8)\n"
    "  --parity P           none, odd, even, mark or space, or their codes 0 to 4 (none)\n"
    "  --stopbits S         1, 1.5 or 2 stop bits, or the code 0 for one (1)\n"
    "  --handshake H        none, hardware or xonxoff, or their codes 0 to 2 (none)\n"
    "  --dtr, --no-dtr      raise DTR, or leave it low (raised)\n"
    "  --rts, --no-rts      raise RTS, or leave it low (raised)\n"
    "  --init TEXT          the init string, sent after the startup delay; \"\" sends nothing (IR)\n"
    "  --codelength N       bytes per code, 1 to 8 (4)\n"
    "  --startupdelay MS    wait before the init string, 0 to 10000 (50)\n"
    "\n"
    "Display and end:\n"
    "  --gap MS             a pause of MS ms or more on the line also ends a line (50)\n"
    "  --duration MS        stop after listening for MS ms (default: until Ctrl+C)\n"
    "  --share-port         open the port even when kavu-host or another kavu-monitor holds it\n"
    "  --help               this text\n"
    "\n"
    "Each line is one code: its bytes in hex, then for each byte the milliseconds since the byte before\n"
    "(for the first byte: since the init string was sent), for example\n"
    "  20 DF 01 FE              +812 +1 +1 +1 ms\n"
    "  4F 4B                    +3 +1 ms  \"OK\" reply\n"
    "  20 DF                    +530 +1 ms  (2 of 4 bytes)\n"
    "  20 DF 09 F6              +200 +1 +1 +1 ms  -> volume-up\n"
    "A line ends after the code length or a pause; a shorter line means the receiver sends codes of\n"
    "another length than configured, or bytes were lost (or, under Wine, another program holds the port\n"
    "and takes some of them). What the component makes of the bytes is shown\n"
    "by its own rule: \"OK\" reply where it takes the receiver's reply (once after the init string, when\n"
    "its sliding window of code-length bytes starts with 4F 4B, outside the command delay), and\n"
    "-> COMMAND where a code learned in the config file fires a command, and after the eleven the\n"
    "command of a binding of the Buttons page that holds the code:\n"
    "  20 DF 02 FD              +640 +1 +1 +1 ms  -> Playback / Play or pause (bound on the Buttons page)\n"
    "\n"
    "Exit status: 0 when every step worked (also when Ctrl+C or --duration ended it), 1 when the port\n"
    "could not be opened, is held by another of the project's programs or went away, 2 for a bad command\n"
    "line or config file (or one that names no port), 3 when the port opened but a setup step failed.\n";

// --- output --------------------------------------------------------------------------------------

void say(const std::string& line) {
    // Flushed after each line, so that a code shows up at once even when the output goes to a pipe
    // or a file, where the C library would otherwise hold it in a buffer.
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void complain(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string ansi(const wchar_t* text) {
    // The converted array is owned here and freed after the copy; a null result reads as empty
    // text.
    const std::unique_ptr<char[]> converted(wide_to_ansi(text));
    return converted ? converted.get() : "";
}

std::string system_message(DWORD error) { return kavu_host::system_message(error); }

// The init string as a user would type it, with the bytes that cannot be shown escaped.
std::string quoted(const char* text, std::size_t length) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        // Made unsigned before the comparisons: where char is signed, a byte such as 0xE9 would be
        // negative and be taken for a control character.
        const auto c = static_cast<unsigned char>(text[i]);
        // The quote and the backslash are escaped too, so the printed text can be read back
        // without doubt. "IR" followed by a carriage return shows as "IR\x0D"; bytes from 0x80 up
        // pass unchanged.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char piece[8];
            std::snprintf(piece, sizeof piece, "\\x%02X", c);
            out += piece;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string hex_bytes(const char* data, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // Exactly a space, two digits and the terminator. The cast below keeps it at two digits,
        // since a negative char would widen to eight.
        char piece[4];
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", static_cast<unsigned char>(data[i]));
        out += piece;
    }
    return out;
}

using kavu_host::named_setting;

// The word of a code, as the tools all name it, or "code N" when a config file holds a value outside
// the list.
std::string code_name(named_setting setting, int code) {
    const std::string word = kavu_host::word_of_code(setting, code);
    return word.empty() ? "code " + std::to_string(code) : word;
}

// Code 0 gives "1 stop bit", code 1 "1.5 stop bits" and code 2 "2 stop bits"; a value outside the
// list, say 5, gives "stop bits code 5".
std::string stop_bits_text(int code) {
    const std::string word = kavu_host::word_of_code(named_setting::stopbits, code);
    return word.empty() ? "stop bits code " + std::to_string(code) : word + (word == "1" ? " stop bit" : " stop bits");
}

// --- command line --------------------------------------------------------------------------------

struct options {
    // An empty optional means that the option was not given. This is how apply_options leaves a
    // setting from the config file, or the component's default, alone, even when the user types a
    // value equal to the default.
    std::optional<std::wstring> config;
    std::optional<std::wstring> port;
    std::optional<long long> baud, databits, parity, stopbits, handshake, codelength, startupdelay;
    std::optional<bool> dtr, rts;
    // Optional rather than merely empty, because an empty init string is a choice of its own: it
    // sends nothing, even if the config file holds one.
    std::optional<std::wstring> init;
    DWORD gap_ms = default_gap_ms;
    DWORD duration_ms = 0;  // 0: until Ctrl+C
    bool share_port = false;
};

enum class parse_result { run, help, error };

// "1 line", "2 lines"
std::string counted(unsigned long long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Returns false in every case, so a caller can print the message and fail in one statement.
bool usage_error(const std::string& text) {
    complain("kavu-monitor: " + text + " (see --help)");
    return false;
}

// The value is written even when the check fails, so callers copy it on only after a true result.
bool parse_number(const std::wstring& text, long long low, long long high, long long& value) {
    // wcstoll would skip leading blanks and take a plus sign; testing the first character refuses
    // " 5" and "+5".
    if (text.empty() || !(iswdigit(text[0]) || text[0] == L'-')) return false;
    errno = 0;
    wchar_t* end = nullptr;
    value = std::wcstoll(text.c_str(), &end, 10);
    // An overflow is caught by errno, trailing text by the end pointer: "12x" stops at the x and
    // fails, and a lone "-" fails because nothing was converted.
    return errno == 0 && *end == L'\0' && value >= low && value <= high;
}


// Goes through the arguments once, from left to right, and stops at the first error. When an
// option is repeated, the last one counts. Ranges are checked here, which is what lets
// apply_options narrow the numbers to int without a further check.
parse_result parse_options(int argc, wchar_t** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const std::string name = ansi(arg.c_str());
        std::wstring value;
        // Moves the loop's own index past the value, so the next round starts at the next option.
        // A single dash is let through, so "-5" arrives at the number check and gets the message
        // about the range.
        auto take_value = [&]() {
            if (i + 1 >= argc) return usage_error(name + " needs a value");
            // "--config --port" would otherwise read a file named "--port".
            const std::wstring next = argv[i + 1];
            if (next.compare(0, 2, L"--") == 0 || next == L"-h" || next == L"/?")
                return usage_error(name + " needs a value, but \"" + ansi(next.c_str()) +
                                   "\" is an option; give the value right after it");
            value = next;
            ++i;
            return true;
        };
        // Stores only a value that passed, and returns false once a message has been printed, so
        // the caller has nothing to add.
        auto number = [&](long long low, long long high, std::optional<long long>& into) {
            long long n = 0;
            if (!take_value()) return false;
            if (!parse_number(value, low, high, n))
                return usage_error(name + " needs a number from " + std::to_string(low) + " to " +
                                   std::to_string(high) + ", not \"" + ansi(value.c_str()) + "\"");
            into = n;
            return true;
        };
        // A word or its stored code, as kavu-host's --set takes them.
        auto choice = [&](named_setting setting, std::optional<long long>& into) {
            int code = 0;
            if (!take_value()) return false;
            if (!kavu_host::code_of_word(setting, ansi(value.c_str()), code))
                return usage_error(name + " takes " + kavu_host::word_list(setting) + ", not \"" + ansi(value.c_str()) +
                                   "\"");
            into = code;
            return true;
        };

        bool ok = true;
        // Help ends the parsing at once: a bad option before it is still reported as an error,
        // while anything after it is not looked at.
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            return parse_result::help;
        } else if (arg == L"--config") {
            ok = take_value();
            // Each check depends on the one before it, so a bad value gets one message and is not
            // stored.
            if (ok && value.empty()) ok = usage_error("--config needs a file name");
            // As kavu-host: "com5.cfg" or "nul" would open a device, never a file.
            const std::string device = ok ? kavu_host::device_name_in(value) : std::string();
            if (!device.empty())
                ok = usage_error("--config " + ansi(value.c_str()) + ": " + device +
                                 " is a device name on Windows, so this file name opens the device " + device +
                                 " (whatever the extension and the folder) instead of a file; choose another name");
            if (ok) o.config = value;
        } else if (arg == L"--port") {
            ok = take_value();
            if (ok && value.empty()) ok = usage_error("--port needs a port name, e.g. COM3");
            if (ok) o.port = value;
        } else if (arg == L"--baud") {
            // The upper limit is that of int, because the setting is assigned through a cast to
            // int.
            ok = number(1, INT32_MAX, o.baud);
        } else if (arg == L"--databits") {
            ok = number(5, 8, o.databits);
        } else if (arg == L"--parity") {
            ok = choice(named_setting::parity, o.parity);
        } else if (arg == L"--stopbits") {
            ok = choice(named_setting::stopbits, o.stopbits);
        } else if (arg == L"--handshake") {
            ok = choice(named_setting::handshake, o.handshake);
        } else if (arg == L"--dtr" || arg == L"--no-dtr") {
            // Both spellings store a value, so --no-dtr can lower a line that the config file
            // raises. With neither, the file's choice or the default stands.
            o.dtr = arg == L"--dtr";
        } else if (arg == L"--rts" || arg == L"--no-rts") {
            o.rts = arg == L"--rts";
        } else if (arg == L"--init") {
            ok = take_value();
            // An empty value is accepted here, unlike for --port and --config.
            if (ok) o.init = value;
        } else if (arg == L"--codelength") {
            ok = number(1, max_code_length, o.codelength);
        } else if (arg == L"--startupdelay") {
            ok = number(0, max_startup_delay_ms, o.startupdelay);
        } else if (arg == L"--share-port") {
            o.share_port = true;
        } else if (arg == L"--gap" || arg == L"--duration") {
            std::optional<long long> ms;
            // Zero is refused because a duration of 0 means no limit and the grouper needs a gap
            // above 0. The upper limit is one day, 86400000 ms, which fits a DWORD.
            ok = number(1, 24LL * 3600 * 1000, ms);
            if (ok) (arg == L"--gap" ? o.gap_ms : o.duration_ms) = static_cast<DWORD>(*ms);
        } else {
            ok = usage_error("unknown option \"" + name + "\"");
        }
        if (!ok) return parse_result::error;
    }
    // A config file alone is enough at this point; whether it names a port is known only after run
    // has read it.
    if (!o.port && !o.config) {
        usage_error("name the port with --port, or give a config file with --config");
        return parse_result::error;
    }
    return parse_result::run;
}

// --- settings ------------------------------------------------------------------------------------

// The file's bytes as the player's stream hands them to the settings store.
class memory_reader : public stream_reader {
public:
    // Keeps a reference, not a copy, so the bytes must outlive the reader.
    explicit memory_reader(const kavu_host::bytes& data) : data_(data) {}

    t_size read(void* buffer, t_size bytes, abort_callback&) override {
        // The position never passes the end, so the subtraction cannot wrap. With 10 bytes and the
        // position at 8, a request for 4 gives 2, and the next gives 0.
        const t_size n = std::min<t_size>(bytes, data_.size() - at_);
        // Guards the copy of nothing: an empty buffer may have a null data pointer, which memcpy
        // must not be given.
        if (n) std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }
    void read_object(void* buffer, t_size bytes, abort_callback& abort) override {
        // All or nothing: the check comes before the copy, so a failed call leaves both the buffer
        // and the position as they were.
        if (bytes > data_.size() - at_) throw exception_io_data_truncation();
        read(buffer, bytes, abort);
    }
    t_uint64 skip(t_uint64 bytes, abort_callback&) override {
        // The minimum is taken in 64 bits and narrowed afterwards. Narrowing first could turn a
        // huge request into a small one where t_size has 32 bits.
        const t_size n = static_cast<t_size>(std::min<t_uint64>(bytes, data_.size() - at_));
        at_ += n;
        return n;
    }
    void skip_object(t_uint64 bytes, abort_callback& abort) override {
        if (bytes > data_.size() - at_) throw exception_io_data_truncation();
        skip(bytes, abort);
    }

private:
    const kavu_host::bytes& data_;
    t_size at_ = 0;
};

// The settings store asks for an abort callback, but a read from memory has nothing worth
// interrupting.
class never_abort : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

// Reads the config file into the fourteen settings, as the component reads its stored configuration.
// names_port tells whether the file holds a port (else the component's default would be opened).
bool load_config(const std::wstring& path, bool& names_port) {
    // Returns false after printing the reason, and run then ends with the usage status. Damage is
    // no failure: it is reported, and the records that are complete are used.
    const std::string name = ansi(path.c_str());
    kavu_host::bytes data;
    unsigned long error = 0;
    kavu_host::file_status status = kavu_host::read_whole_file(path, data, error);
    // A missing folder has an error code of its own; for the user it is the same case as a missing
    // file and gets the same message.
    if (status == kavu_host::file_status::unreadable && error == ERROR_PATH_NOT_FOUND)
        status = kavu_host::file_status::missing;
    switch (status) {
        case kavu_host::file_status::missing:
            complain("kavu-monitor: config file " + name + " does not exist");
            return false;
        case kavu_host::file_status::unreadable:
            complain("kavu-monitor: cannot read config file " + name + ": " + system_message(error));
            return false;
        case kavu_host::file_status::read:
            break;
    }
    // Only complete records reach the store, as kavu-host hands them to the component.
    const kavu_host::parsed_config parsed = kavu_host::parse_config(data);
    // Looked up among the complete records only, so a port setting lost in the damaged part counts
    // as not named.
    names_port = kavu_host::has_setting(parsed.records, "port");
    if (parsed.damaged)
        complain("kavu-monitor: config file " + name + " is damaged at byte " + std::to_string(parsed.damaged_at) +
                 "; using its " + std::to_string(parsed.records.size()) + " complete records");
    // The complete records are written out again as a new configuration, so the store reads to a
    // proper end instead of running into the damage. This buffer must stay in scope as long as the
    // reader below.
    const kavu_host::bytes sound = kavu_host::serialize_config(parsed.records);
    memory_reader reader(sound);
    never_abort abort;
    // The reader itself throws when the store asks for more bytes than are left. Some settings may
    // have been assigned by then, but false makes run stop before they are used.
    try {
        cfg_var::config_read(&reader, abort);
    } catch (const std::exception& e) {
        complain("kavu-monitor: config file " + name + " could not be read: " + e.what());
        return false;
    }
    say("kavu-monitor: settings from " + name);
    return true;
}

// Must run after load_config, so that the command line wins over the file. Only options that were
// given are written.
void apply_options(const options& o) {
    if (o.port) cfg_port.set_string(ansi(o.port->c_str()).c_str());
    if (o.baud) cfg_baudrate = static_cast<int>(*o.baud);
    if (o.databits) cfg_databits = static_cast<int>(*o.databits);
    if (o.parity) cfg_parity = static_cast<int>(*o.parity);
    if (o.stopbits) cfg_stopbits = static_cast<int>(*o.stopbits);
    if (o.handshake) cfg_handshake = static_cast<int>(*o.handshake);
    if (o.dtr) cfg_dtr = *o.dtr;
    if (o.rts) cfg_rts = *o.rts;
    if (o.init) cfg_initstring.set_string(ansi(o.init->c_str()).c_str());
    if (o.codelength) cfg_codelength = static_cast<int>(*o.codelength);
    if (o.startupdelay) cfg_startupdelay = static_cast<int>(*o.startupdelay);
}

DWORD startup_delay_ms() {
    // Widened so that the value and both limits have one type for std::clamp. A config file's
    // value has not been through the option's range check: -5 becomes 0 and 60000 becomes 10000.
    const long long stored = cfg_startupdelay;
    return static_cast<DWORD>(std::clamp(stored, 0LL, max_startup_delay_ms));
}

// --- the port ------------------------------------------------------------------------------------

// Ctrl+C, Ctrl+Break and the console's close end the monitor through this event.
HANDLE g_stop = nullptr;
// Atomic because Windows calls the console handler on a thread of its own while the main thread
// reads this value to word the reason.
std::atomic<DWORD> g_stop_event{CTRL_C_EVENT};

BOOL WINAPI on_console_event(DWORD type) {
    // FALSE hands other events, such as logoff and shutdown, to the next handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    // Stored before the event is set, so that the main thread finds the right kind once it wakes.
    g_stop_event = type;
    SetEvent(g_stop);
    return TRUE;
}

// The port with a listener that only wakes the main thread, which reads and prints.
class monitor_port : public CSerialEx {
public:
    // The event is borrowed, not owned; run declares it before the port, so it is closed after the
    // port is gone.
    explicit monitor_port(HANDLE wake) : wake_(wake) {}
    // Closes here instead of leaving it to the base class, because by then the overrides and the
    // atomics below would no longer exist for a listener still at work.
    ~monitor_port() override { Close(); }

    // Reads and clears in one step, so flags that arrive between two calls are kept for the next
    // one.
    DWORD take_errors() { return errors_.exchange(0); }
    DWORD take_events() { return events_.exchange(0); }
    bool lost() const { return lost_; }
    DWORD lost_error() const { return lost_error_; }

protected:
    void OnEvent(DWORD events, DWORD errors) override {
        // Flags are merged, since several notifications can arrive before the main thread gets to
        // look. They are stored before the event is set, so a woken thread finds them.
        events_.fetch_or(events);
        errors_.fetch_or(errors);
        SetEvent(wake_);
    }
    void OnPortLost(DWORD error) override {
        // The error is stored before the flag, so whoever sees lost() return true can also read
        // the matching error.
        lost_error_ = error;
        lost_ = true;
        SetEvent(wake_);
    }

private:
    HANDLE wake_;
    std::atomic<DWORD> events_{0};
    std::atomic<DWORD> errors_{0};
    std::atomic<DWORD> lost_error_{0};
    std::atomic<bool> lost_{false};
};

double now_ms() {
    // The frequency does not change while the system runs, so it is read on the first call only.
    // At 10000000 ticks per second this is 10000 ticks per ms, and a count of 25000000 becomes
    // 2500 ms.
    static const double ticks_per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / ticks_per_ms;
}

// Under Wine, how to put the simulated receiver on a COM name that works in this prefix.
std::string simulator_hint() {
    const std::string prefix = kavu_host::wine_prefix();
    // With no known prefix the text keeps the variable's name, which the user's shell then fills
    // in.
    return "for the simulated receiver: tools/kavu-receiver-sim --link " + (prefix.empty() ? "$WINEPREFIX" : prefix) +
           "/dosdevices/com20 --ok, then --port COM20";
}

// Turns an error from Open into advice. The port comes in twice, as text for the message and in
// its wide form for the lookups of Wine's mapping.
std::string open_failure(const std::string& port, const wchar_t* port_name, LONG error) {
    const bool wine = kavu_host::under_wine();
    const std::string mapped = kavu_host::wine_port_mapping(port_name);
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "port " + port + " does not exist. Check the name and that the receiver is plugged in" +
                   (wine ? ". Under Wine a COM name must be mapped to the device: scripts/demo --device /dev/ttyUSB0 "
                           "--monitor does that for a receiver; " + simulator_hint()
                         : std::string());
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // Under Wine a refused open has several causes, tried from the most specific to the
            // most general: a registry mapping to a folder, a dosdevices link to a folder, then
            // missing rights on the device. Moving the general case up would hide the other two.
            if (wine && !mapped.empty() && kavu_host::wine_path_is_folder(mapped))
                return port + " is no port here: this Wine prefix maps it (HKLM\\Software\\Wine\\Ports) to the folder " +
                       mapped +
                       ". The project's test prefix does that for COM1 to COM10 on purpose, so that no test ever opens "
                       "a serial device of the machine; use COM20 or above there, " + simulator_hint();
            if (wine && kavu_host::wine_port_is_folder(port_name))
                return port + " is no port here: in this Wine prefix its dosdevices link points at a folder, which opens "
                       "as a port in use does on Windows. Point the link at the receiver's device, or use another name, " +
                       simulator_hint();
            if (wine)
                return "access to " + port + " is denied" + (mapped.empty() ? "" : " (it is mapped to " + mapped + ")") +
                       ". Under Wine your user needs read and write access to the device (the dialout group: sudo "
                       "usermod -aG dialout $USER, then log in again), and no Linux program may hold it exclusively "
                       "(a modem manager does); Wine itself does not lock ports";
            // Outside Wine, the usual cause is another program on the port.
            return "port " + port +
                   " is in use by another program (or access to it is denied). Close the program that "
                   "holds it, e.g. the player with the remote enabled, and try again";
        case ERROR_NOT_SUPPORTED:
            return port +
                   " opens but is not a serial port (under Wine: the COM name is mapped to something that is not "
                   "a serial device, or to a path that does not exist)";
        case ERROR_FILENAME_EXCED_RANGE:
            return "the port name " + port + " is too long";
        default:
            return "cannot open port " + port + ": " + system_message(static_cast<DWORD>(error));
    }
}

// The caller keeps the seen mask across calls; it is what limits each kind to one message per run.
void report_line_errors(DWORD errors, DWORD events, DWORD& seen) {
    struct kind {
        DWORD mask;
        const char* text;
    };
    // Each kind once: a wrong baud rate can make every byte fail.
    static const kind kinds[] = {
        {CE_FRAME, "framing errors: the baud rate, data bits or stop bits may not match the receiver's"},
        {CE_RXPARITY, "parity errors: the parity may not match the receiver's"},
        {CE_OVERRUN | CE_RXOVER, "bytes were lost (the input overran)"},
        {CE_BREAK, "a break on the line"},
    };
    // A break can arrive as an event or as an error flag. Both become the same bit here, so it is
    // reported once whichever way it came.
    if (events & EV_BREAK) errors |= CE_BREAK;
    for (const kind& k : kinds) {
        if ((errors & k.mask) && !(seen & k.mask)) {
            // The whole mask is marked, not just the bit that came. After CE_OVERRUN has been
            // reported, a later CE_RXOVER is silent too, because both share one message.
            seen |= k.mask;
            complain(std::string("kavu-monitor: ") + k.text);
        }
    }
}

// Describes the settings, not the state of the port, so it serves both the line printed before the
// open and the message about refused settings. The defaults give "9600 baud, 8 data bits, parity
// none, 1 stop bit".
std::string line_settings_text() {
    return std::to_string(cfg_baudrate.get_value()) + " baud, " + std::to_string(cfg_databits.get_value()) +
           " data bits, parity " + code_name(named_setting::parity, cfg_parity) + ", " +
           stop_bits_text(cfg_stopbits);
}

// The component's steps after the open: line setup, flow control, DTR and RTS. Every step runs whatever
// the earlier ones gave, as in the component; false when one failed (each says why).
bool set_up_line(monitor_port& serial, const std::string& port) {
    // Failures are only collected here; run goes on to listen in any case and shows them in the
    // exit status.
    bool ok = true;
    const LONG setup =
        serial.Setup(static_cast<DWORD>(cfg_baudrate.get_value()), static_cast<BYTE>(cfg_databits.get_value()),
                     static_cast<BYTE>(cfg_parity.get_value()), static_cast<BYTE>(cfg_stopbits.get_value()));
    if (setup != 0) {
        complain("kavu-monitor: " + port + " refused the line settings (" + line_settings_text() +
                 "): " + system_message(static_cast<DWORD>(setup)) +
                 ". The port keeps its previous settings; choose values that the port and the receiver support");
        ok = false;
    }

    const int handshake = cfg_handshake;
    const LONG flow = serial.SetupHandshaking(handshake);
    // Handled apart from the other errors because the stored number itself is outside the list, so
    // the message names the three valid codes instead of a system error.
    if (flow == E_INVALIDARG) {
        complain("kavu-monitor: the handshake setting " + std::to_string(handshake) +
                 " is none of 0 (none), 1 (hardware) or 2 (xonxoff); the port keeps its flow control. Fix it with "
                 "--handshake");
        ok = false;
    } else if (flow != 0) {
        complain("kavu-monitor: " + port + " refused the flow control " + code_name(named_setting::handshake, handshake) + ": " +
                 system_message(static_cast<DWORD>(flow)));
        ok = false;
    }

    // The line setup turned DTR and RTS control off; as in the component, a configured line rises here.
    // Under hardware flow control the driver owns both lines, and a refusal is expected.
    const struct {
        bool wanted;
        DWORD function;
        const char* name;
    } lines[] = {{cfg_dtr, SETDTR, "DTR"}, {cfg_rts, SETRTS, "RTS"}};
    for (const auto& line : lines) {
        // A line that is to stay low needs no call, since the setup has already left it low.
        if (!line.wanted || EscapeCommFunction(serial.GetCommHandle(), line.function)) continue;
        // Fetched before anything is printed, because the output calls could replace the thread's
        // last error.
        const DWORD error = GetLastError();
        if (handshake == CSerial::EHandshakeHardware) {
            say(std::string("kavu-monitor: ") + line.name + " follows the hardware handshake");
        } else {
            complain(std::string("kavu-monitor: cannot raise ") + line.name + ": " + system_message(error) +
                     ". A receiver powered from this line gets no power");
            ok = false;
        }
    }
    return ok;
}

// Writes the init string, if there is one; false when it did not go out whole.
bool send_init_string(monitor_port& serial) {
    const char* init = cfg_initstring.get_ptr();
    const std::size_t length = cfg_initstring.length();
    // Having nothing to send counts as success, so it leaves the exit status alone.
    if (!length) {
        say("kavu-monitor: no init string to send");
        return true;
    }
    DWORD written = 0;
    const LONG sent = serial.Write(init, static_cast<DWORD>(length), &written, nullptr, init_write_timeout_ms);
    // Success takes both: no error, and every byte written.
    if (sent == 0 && written == length) {
        say("kavu-monitor: sent the init string " + quoted(init, length) + " (" + hex_bytes(init, length) + ")");
        return true;
    }
    // A timeout gets its own text because it points at flow control, not at a broken port; the
    // count shows how far the write came. The hint about CTS and DSR is added only under the
    // hardware handshake.
    if (sent == ERROR_TIMEOUT) {
        complain("kavu-monitor: the init string could not be sent within " + std::to_string(init_write_timeout_ms) +
                 " ms (" + std::to_string(written) + " of " + std::to_string(length) +
                 " bytes went out): the port holds data back" +
                 (cfg_handshake == CSerial::EHandshakeHardware
                      ? "; under the hardware handshake the receiver must raise CTS and DSR, try --handshake none"
                      : ""));
    } else {
        complain("kavu-monitor: sending the init string failed: " + system_message(static_cast<DWORD>(sent)));
    }
    return false;
}

// Prints what arrives until Ctrl+C, the end of the duration or the loss of the port; false for the loss.
bool listen(monitor_port& serial, HANDLE wake, const std::string& port, const options& o, double start_ms) {
    const std::uint32_t code_length = effective_code_length();
    say("kavu-monitor: listening on " + port + ": codes of " + std::to_string(code_length) +
        " bytes, a new line after " + std::to_string(o.gap_ms) + " ms without a byte; " +
        (o.duration_ms ? "stopping after " + std::to_string(o.duration_ms) + " ms" : std::string("Ctrl+C stops")));

    unsigned long long byte_count = 0, line_count = 0, short_count = 0;
    // The grouper calls this from add, idle and finish, so every line is counted and printed in
    // one place. It refers to the counters above, which must be declared before the grouper.
    code_grouper grouper(o.gap_ms, start_ms, [&](const code_line& line) {
        ++line_count;
        // A reply line is not short: with codes of 4 bytes, 4F 4B ends its line after 2 and is
        // still complete.
        if (!line.ok_reply && line.bytes.size() < code_length) ++short_count;
        say(format_code_line(line, code_length));
    });
    // Zero stands for no end. The duration counts from the same start as the first byte's gap,
    // after the init string was sent.
    const double end_ms = o.duration_ms ? start_ms + o.duration_ms : 0;
    // The order matters: when both events are set the wait reports the lower index, so a steady
    // stream of bytes cannot keep Ctrl+C from being seen.
    const HANDLE waits[] = {g_stop, wake};
    DWORD errors_seen = 0;
    DWORD lost_error = 0;
    bool lost = false;
    std::string reason;
    while (reason.empty()) {
        // Wake for the next byte, the end of an open line or the end of the duration.
        double until = end_ms;
        // Takes the nearer of the two deadlines, with 0 meaning that there is none.
        if (grouper.line_open() && (!until || grouper.line_expires_ms() < until)) until = grouper.line_expires_ms();
        const double left = until ? until - now_ms() : 0;
        // Rounds up, so that the wait does not end just before the deadline and spin: 12.3 ms left
        // gives 13. A deadline already passed gives 0, which only polls, and no deadline waits
        // until an event comes.
        const DWORD timeout = !until ? INFINITE : left <= 0 ? 0 : static_cast<DWORD>(left) + 1;
        if (WaitForMultipleObjects(2, waits, FALSE, timeout) == WAIT_OBJECT_0) {
            const DWORD type = g_stop_event;
            reason = std::string("stopped (") +
                     (type == CTRL_BREAK_EVENT   ? "Ctrl+Break"
                      : type == CTRL_CLOSE_EVENT ? "console closed"
                                                 : "Ctrl+C") +
                     ")";
            break;
        }
        report_line_errors(serial.take_errors(), serial.take_events(), errors_seen);
        // The wake event can stand for several arrivals, so the input is emptied before the next
        // wait. With 100 bytes waiting, the reads give 64 and 36, and the short one ends the loop;
        // with exactly 64, a second read finds nothing.
        for (;;) {
            std::uint8_t buffer[64];
            DWORD got = 0;
            const LONG read = serial.Read(buffer, sizeof buffer, &got);
            // One time serves all bytes of a read, so bytes that were fetched together show +0
            // after the first.
            const double at = now_ms();
            // Done before the result is checked, so bytes delivered along with an error are still
            // shown and counted.
            for (DWORD i = 0; i < got; ++i) grouper.add(buffer[i], at);
            byte_count += got;
            if (read != 0) {
                lost = true;
                lost_error = static_cast<DWORD>(read);
            }
            if (read != 0 || got < sizeof buffer) break;
        }
        // The listener's report is used only when the read itself gave no error, and only after
        // the reading, so bytes that arrived before the loss are not dropped.
        if (!lost && serial.lost()) {
            lost = true;
            lost_error = serial.lost_error();
        }
        const double now = now_ms();
        // Comes after the reading, so that bytes already waiting can still join the open line
        // before the pause ends it.
        grouper.idle(now);
        // A loss takes precedence over the end of the duration when both fall in the same round,
        // because it decides the exit status.
        if (lost) {
            reason = port + " went away (unplugged?): " + system_message(lost_error);
        } else if (end_ms && now >= end_ms) {
            reason = std::to_string(o.duration_ms) + " ms passed";
        }
    }
    // The line being collected is part of what the receiver sent.
    grouper.finish();
    (lost ? complain : say)("kavu-monitor: " + reason);

    say("kavu-monitor: " + counted(byte_count, "byte") + " in " + counted(line_count, "line") + "; closing " +
        port);
    // Counted by the sink above, including the last line, which finish has just ended.
    if (short_count)
        say("kavu-monitor: " + counted(short_count, "line") + " had fewer bytes than the code length: the receiver "
            "sends codes of another length (--codelength), bytes were lost, or another program holds " + port +
            " too and takes some of them (Windows refuses a second program on a port, Wine does not: untick "
            "Enabled in the player or kavu-host)");
    // The hint makes sense only where an init string was configured, since the reply answers it.
    if (cfg_initstring.length() && !grouper.ok_seen())
        say("kavu-monitor: no \"OK\" reply came: check the baud rate, the init string and whether the receiver needs "
            "DTR or RTS raised (for power) or a longer startup delay");
    return !lost;
}

int run(const options& o) {
    // From the start, so that Ctrl+C at any moment ends the monitor with the status its help gives,
    // never with the system's default for an interrupted program.
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Takes over closing the event; the global keeps the plain handle for the console handler and
    // for the waits.
    const CSerial::Handle stop(g_stop);
    // Resets itself after each wait, so one notification wakes the loop once. The stop event is a
    // manual one and stays set, so a Ctrl+C during an early step is still seen by every later
    // wait.
    const CSerial::Handle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!g_stop || !wake) {
        complain("kavu-monitor: cannot create its events: " + system_message(GetLastError()));
        return exit_no_port;
    }
    // Removed before the event closes, so a late Ctrl+C finds nothing stale.
    struct ctrl_handler {
        // Must stay declared below the stop event's owner: locals are destroyed in reverse order,
        // which is what removes the handler first.
        ctrl_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }
        ~ctrl_handler() { SetConsoleCtrlHandler(on_console_event, FALSE); }
    } const handler;

    bool config_names_port = false;
    // The file is read before the options are applied, and a file that cannot be used ends the run
    // before any port is touched.
    if (o.config && !load_config(*o.config, config_names_port)) return exit_usage;
    // A file that is no configuration (or one stored before a port was chosen) names no port; the
    // component's default COM1 would be some other device.
    if (o.config && !o.port && !config_names_port) {
        complain("kavu-monitor: no port to open: the config file names none; give one with --port");
        return exit_usage;
    }
    apply_options(o);

    const std::unique_ptr<wchar_t[]> wide_port(ansi_to_wide(cfg_port.get_ptr()));
    // The store keeps the name in the ANSI code page, while Open and the Wine lookups take a wide
    // string. A failed conversion counts as an empty name and is refused below.
    const wchar_t* port_name = wide_port ? wide_port.get() : L"";
    const std::string port = cfg_port.get_ptr();
    // Catches a file that does hold a port setting, but an empty one; the check above only asks
    // whether the setting is there.
    if (!*port_name) {
        complain("kavu-monitor: no port to open: the config file names none; give one with --port");
        return exit_usage;
    }
    const DWORD delay_ms = startup_delay_ms();
    // Printed before the open, so that the settings in force can be seen even if the port is
    // refused.
    say("kavu-monitor: " + port + ": " + line_settings_text() + ", handshake " +
        code_name(named_setting::handshake, cfg_handshake) + ", DTR " + (cfg_dtr ? "raised" : "low") + ", RTS " +
        (cfg_rts ? "raised" : "low") + "; init string " + quoted(cfg_initstring.get_ptr(), cfg_initstring.length()) +
        ", code length " + std::to_string(effective_code_length()) + ", startup delay " + std::to_string(delay_ms) +
        " ms");

    // Wine does not refuse a second program on the port, so the project's programs refuse each other.
    const std::string holder = kavu_host::port_holder(port_name);
    // Checked before the port is opened, because merely having it open would already take bytes
    // from the holder.
    if (!holder.empty() && !o.share_port) {
        complain("kavu-monitor: " + port + " is held by " + holder +
                 " already. Windows refuses a second program on a port; Wine lets both open it, and the two then "
                 "split the receiver's bytes, so codes come in pieces. Untick Enabled there (or end it) first, or "
                 "give --share-port to open it anyway");
        return exit_no_port;
    }
    if (!holder.empty())
        say("kavu-monitor: warning: " + holder + " holds " + port + " too; the two split the receiver's bytes");
    // Declared before the port object, so it is destroyed after it. The name is claimed further
    // down, only once the open has worked, so a failed open claims nothing.
    kavu_host::port_claim claim("kavu-monitor");

    monitor_port serial(wake.get());
    // A wait of 0 ms only looks: it catches a Ctrl+C pressed while the file was read or the holder
    // was looked up.
    if (WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0) {
        say("kavu-monitor: stopped before the port was opened");
        return exit_ok;
    }
    const LONG opened = serial.Open(port_name);
    if (opened != 0) {
        complain("kavu-monitor: " + open_failure(port, port_name, opened));
        return exit_no_port;
    }
    say("kavu-monitor: opened " + port);
    claim.claim(port_name);
    // A refused step does not end the run, because seeing what the receiver sends even so helps to
    // find the wrong setting.
    bool ok = set_up_line(serial, port);

    if (delay_ms) {
        say("kavu-monitor: waiting " + std::to_string(delay_ms) + " ms (startup delay)");
        // Waits on the stop event instead of sleeping, so that Ctrl+C ends the delay at once. A
        // timeout means the delay has passed in full.
        if (WaitForSingleObject(g_stop, delay_ms) == WAIT_OBJECT_0) {
            say("kavu-monitor: stopped before the init string was sent; closing " + port);
            return ok ? exit_ok : exit_step_failed;
        }
    }
    // The call stands first on purpose: with ok in front, a failed line setup would skip the init
    // string altogether.
    ok = send_init_string(serial) && ok;
    // The first byte's time counts from here: how long the receiver takes to answer.
    if (!listen(serial, wake.get(), port, o, now_ms())) return exit_no_port;
    // Reached only while the port is still there; its loss has already returned its own status,
    // whatever the setup steps gave.
    return ok ? exit_ok : exit_step_failed;
}

}  // namespace

// Takes wide arguments, so a config file name keeps characters that the ANSI code page lacks; text
// is narrowed only for messages and for the settings store.
int wmain(int argc, wchar_t** argv) {
    // Lines end in "\n" alone, whatever standard output is.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    options o;
    switch (parse_options(argc, argv, o)) {
        case parse_result::help:
            std::fputs(usage, stdout);
            std::fflush(stdout);
            return exit_ok;
        // The message has already been printed by usage_error, so only the status is left to give.
        case parse_result::error:
            return exit_usage;
        case parse_result::run:
            break;
    }
    return run(o);
}
