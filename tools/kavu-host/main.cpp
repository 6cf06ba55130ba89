// kavu-host: a small stand-in for the player, for developing and testing foo_kavu.dll without it.
//
// It loads the DLL the way the player does, offers it the player's services that the component uses
// (a playback control with real state and a console that prints every line on standard output), hands
// it the stored configuration from a file, sends the start notification, runs a message loop with
// commands from standard input, sends the quit notification and writes the configuration back.
#include "command_reader.h"
#include "bindings_file.h"
#include "config_file.h"
#include "dll_file.h"
#include "error_text.h"
#include "host_services.h"
#include "port_claim.h"
#include "port_list.h"
#include "prefs_window.h"
#include "vocabulary.h"

#include "host/componentversion.h"
#include "host/entry.h"
#include "host/initquit.h"
#include "host/preferences_page.h"

#include <windows.h>
#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace kavu_host;

namespace {

// These values are the process's exit status, returned through run() and wmain. The last paragraph
// of the usage text states the same four numbers, so a change here needs one there.
constexpr int exit_ok = 0;
// Also what run() returns when another program holds the port of a configuration with Enabled
// ticked, and when the control window cannot be created.
constexpr int exit_failure = 1;  // the configuration could not be written back
// Covers a setting, binding or unbinding that run() refuses too; by then nothing has been written
// to the config file.
constexpr int exit_usage = 2;    // bad command line
constexpr int exit_no_dll = 3;   // the DLL could not be loaded, lacks the export or is of another revision

// Must differ from WM_HOST_LINE and WM_HOST_EOF, which control_window_proc handles in the same
// switch: two equal case labels would not compile.
constexpr UINT WM_HOST_QUIT = WM_APP + 3;  // from the console's Ctrl+C handler
// Posted when the component said "learning mode off": once its call has returned, the code it stored
// (if any) is reported.
constexpr UINT WM_HOST_LEARNING_ENDED = WM_APP + 4;
// The three timers sit on one window, and SetTimer with an id already in use replaces that timer.
// So the ids must differ, and control_window_proc tells them apart by wparam.
constexpr UINT_PTR quit_timer_id = 1;
// While kavu-host marks a port as held: whether Enabled is still ticked (the close prints nothing).
constexpr UINT_PTR claim_timer_id = 2;
// The component prints nothing when it closes its port, so the check is a poll: after Enabled is
// unticked the mark can stand for about this long.
constexpr UINT claim_check_ms = 500;
// After an open with an init string: how long the receiver has for its "OK".
constexpr UINT_PTR ok_timer_id = 3;
// The message divides this by 1000 in whole numbers, so 3000 is told as "3 s" while 2500 would be
// told as "2 s". Keep it a multiple of 1000.
constexpr UINT ok_wait_ms = 3000;
// A port lost this soon after it opened, twice in a row, is not coming right by itself.
constexpr ULONGLONG quick_loss_ms = 5000;
// The factory list is walked by its links; a damaged list must not make that endless.
constexpr int max_factories = 1000;

// A printf format: its three %s take, in this order, usage_of_settings(), usage_of_bindings() and
// commands_text with the control list. A percent sign meant as text would have to be doubled here.
const char usage[] =
    "usage: kavu-host [options]\n"
    "\n"
    "Loads foo_kavu.dll as the player does, starts it, runs until told to quit, stops it and writes\n"
    "its configuration back. From a shell, run it as build/kavu-host, which runs it under the project's\n"
    "Wine and reads your commands on the Linux side.\n"
    "\n"
    "options:\n"
    "  --dll PATH         the component (default: foo_kavu.dll beside kavu-host.exe)\n"
    "  --config FILE      the stored configuration (default: kavu-host.cfg in the build tree, the folder\n"
    "                     above kavu-host.exe's: build/kavu-host.cfg)\n"
    "  --set NAME=VALUE   store a setting in the config file before loading (repeatable), e.g.\n"
    "                     --set port=COM20 --set parity=even --set code.volume-up=20DF09F6\n"
    "%s"
    "  --bind CODE=COMMAND[,repeats]\n"
    "                     bind a remote's code to a command in the config file before loading\n"
    "                     (repeatable), as the Buttons page does: COMMAND is one of the eleven (play,\n"
    "                     pause, ...), menu.WORD or any main-menu command's GUID in braces, e.g.\n"
    "                     --bind 20DF02FD=menu.play-or-pause --bind 20DF0AF5=menu.volume-up,repeats\n"
    "%s"
    "  --unbind CODE      remove the bindings of that code from the config file (repeatable)\n"
    "  --bindings         print the bindings held in the config file and exit\n"
    "  --show-config      print the settings held in the config file and exit\n"
    "  --ports            print the system's serial ports and exit (as the command ports does)\n"
    "  --prefs            open the preferences page in a window of its own\n"
    "  --buttons          open the preferences on the Buttons page (under kavu) instead of the kavu page\n"
    "                     (--prefs --buttons is the same); the list beside the page switches pages\n"
    "  --page v1|v3       how the page is opened: v3 (the default) through the page interface v3 when\n"
    "                     the page answers it (instantiate), as players from 1.0 on do; v1 through the\n"
    "                     first interface (create), as a 0.9-series player does\n"
    "  --stay             do not quit at the end of standard input\n"
    "  --quit-after MS    quit after MS milliseconds\n"
    "  --volume DB        the playback volume to start at, -100 to 0 dB (default -10, so that volume up\n"
    "                     shows; 0 is full volume)\n"
    "  --verbose, -v      also print the component's questions to the player (playback: is paused -> no)\n"
    "  --share-port       start with Enabled ticked even when kavu-monitor or another kavu-host holds the\n"
    "                     port (Wine lets both open it, and the two split the receiver's bytes)\n"
    "  --help             this text\n"
    "\n"
    "Typed at a prompt (a terminal) without --prefs, --buttons, --stay or --quit-after, --set, --bind and\n"
    "--unbind write the config file, say what they changed and end without starting the component. A\n"
    "code given to one of the eleven (--set code.play=...) that a binding holds is refused, as --bind\n"
    "refuses one of the eleven's code: --unbind it first.\n"
    "\n"
    "%s"
    "\n"
    "Exit status: 0 after a clean quit, 1 when the configuration could not be written or the port of a\n"
    "configuration with Enabled ticked is held by another of the project's programs, 2 for a bad\n"
    "command line, 3 when the DLL cannot be loaded or is not a component.\n";

// Shared by --help and the command help, with control_list_text() appended both times; the last
// line introduces that list and must stay last. It reaches printf as an argument, not as a format,
// so a percent sign needs no doubling here.
const char commands_text[] =
    "Commands on standard input, one per line:\n"
    "  help               list the commands and the pages' controls\n"
    "  help page          open the page's help page in the system's browser, as the page's help button\n"
    "                     in the player does (so does the Help button below the page)\n"
    "  quit               quit (so do Ctrl+C, --quit-after and, without --prefs or --stay, the end of input)\n"
    "  status             the playback state\n"
    "  settings           the component's settings as they are now, in words\n"
    "  ports              the system's serial ports: each device of the device manager's Ports class with\n"
    "                     its friendly name and instance ID, then the ports that the system's list\n"
    "                     (SERIALCOMM) names without a device record\n"
    "  prefs [PAGE]       open the preferences, on the page named (prefs buttons) or the one open last\n"
    "  page PAGE          open another page in the preferences, as a click in the list beside the page\n"
    "                     does (page kavu, page buttons): the open page is destroyed, the other created\n"
    "  close-prefs        close the preferences\n"
    "  reset              the page's reset, as the player's Reset button does\n"
    "  click CONTROL      press a control of the page (BM_CLICK), unless it is disabled: click enabled,\n"
    "                     click learn.play, click add; a control of another page opens that page first\n"
    "  set CONTROL VALUE  change a control as a user does: a list by its entry (set parity even,\n"
    "                     set baudrate 19200, set codelength 4, set port COM3; a port the list does\n"
    "                     not offer is typed into its field: set port COM17), a field by its text\n"
    "                     (set startupdelay 100), a check box on or off (set dtr off, set enabled on)\n"
    "  select CONTROL N   choose entry N (from 0) of a list or a row of the bindings (select bindings 0)\n"
    "  drop CONTROL       open a list as a click on its arrow does (CB_SHOWDROPDOWN); drop CONTROL off\n"
    "                     closes it\n"
    "  text CONTROL TEXT  set a field's text (SetWindowTextW; the field reports EN_CHANGE)\n"
    "  check CONTROL      print a button's check state\n"
    "  enabled CONTROL    print whether a control is enabled\n"
    "  read CONTROL       print a control's text (read message, read arrival, read bindings)\n"
    "CONTROL is a control's name or its dialog id; each page's controls:\n";

// --- text ----------------------------------------------------------------------------------------

std::string to_ansi(const std::wstring& text) {
    // The conversion call reports failure for a length of 0, so an empty text is answered before
    // it.
    if (text.empty()) return {};
    // Called without a buffer, the function just measures. The length is passed explicitly, so no
    // terminating null is counted and the string gets exactly the converted bytes. A character
    // that the ANSI code page lacks is replaced, so a converted path may differ from the real one;
    // the DLL and the config file are therefore handled by their wide paths and converted for
    // messages.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// The reverse of to_ansi, in the same two steps of measuring and converting. A failed measurement
// gives an empty text rather than an error.
std::wstring from_ansi(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

// Standard error carries what stops kavu-host and the warnings about the command line. Answers to
// typed commands, their errors included, go through say() to standard output, where a script reads
// them in order with the component's lines.
void complain(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Takes a whole decimal number from low to high, both included. The value is written even when the
// answer is false, so a caller may use it on true alone.
bool parse_number(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an old error would make a good
    // number fail. The test on end refuses trailing text: for "50ms" it stops at the "m", and for
    // "abc" it does not move at all.
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Control names and ids, a few to a line, for the help texts, page by page.
std::string control_list_text() {
    // Builds the list line by line: out holds the finished lines, line the one being filled. A
    // heading is written whenever the page differs from the entry before, so controls() must keep
    // the controls of a page together, or that page would be headed twice.
    std::string out, line, page;
    for (const control_word& c : controls()) {
        if (page != c.page) {
            if (!line.empty()) {
                line.pop_back();  // the last comma
                out += line + "\n";
            }
            page = c.page;
            out += "on the " + page + " page (page " + normalized(page) + "):\n";
            line = " ";
        }
        // The item brings its own leading space and a trailing comma; with the single space that a
        // new line starts with, the entries are indented by two.
        const std::string item = " " + c.name + " " + std::to_string(c.id) + ",";
        // A line that would pass 100 characters is finished first. It keeps its trailing comma, as
        // the list goes on below it.
        if (line.size() + item.size() > 100) {
            out += line + "\n";
            line = " ";
        }
        line += item;
    }
    // Removes the comma after the last control. This relies on controls() having at least one
    // entry, since pop_back needs a string that is not empty.
    line.pop_back();
    return out + line + "\n";
}

// --- command line --------------------------------------------------------------------------------

struct options {
    // Empty until parse_options has gone through the arguments; then it gets the default beside
    // the executable.
    std::wstring dll;
    std::wstring config;  // empty: default_config_path()
    // Kept in the order given, which is the order run() applies them in.
    std::vector<std::string> assignments;
    // Whatever their order on the command line, run() removes the unbinds before it adds the
    // binds, so one command can free a code and bind it anew.
    std::vector<std::string> binds, unbinds;
    bool list_bindings = false;
    bool buttons_page = false;
    bool show_config = false;
    bool list_ports = false;
    bool prefs = false;
    // When false, page_tree asks each page for the v3 interface and still uses create for one that
    // does not answer it.
    bool page_v1 = false;
    bool stay = false;
    DWORD quit_after_ms = 0;
    // A flag of its own, since 0 is an accepted time and cannot stand for "not given".
    bool quit_after = false;
    // Below full volume, so that volume up shows.
    double volume_db = -10.0;
    // Lifts the refusal in run() alone; on_port_opening still warns about the other holder.
    bool share_port = false;
    bool verbose = false;
};

// The folder of the running executable, not the current one, decides where the DLL is looked for.
std::wstring default_dll_path() {
    wchar_t exe[MAX_PATH];
    // A path too long for the buffer is cut and reported with the length MAX_PATH. Such a path is
    // dropped, and the result is then the bare file name.
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, length < MAX_PATH ? length : 0);
    const std::size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"foo_kavu.dll";
}

// In the build tree (build/component/kavu-host.exe: build/kavu-host.cfg), never in whatever folder
// the shell is in, such as the repository's own.
std::wstring default_config_path() {
    // Goes up one folder from the executable's: Z:\kavu\build\component\foo_kavu.dll has its last
    // separator before foo_kavu.dll and the one above it before component, so the result is
    // Z:\kavu\build\kavu-host.cfg. Without a folder above, the bare file name remains.
    const std::wstring dll = default_dll_path();
    const std::size_t folder = dll.find_last_of(L"\\/");
    // The test for 0 matters: folder - 1 would wrap to the largest value, and the search would
    // cover the whole text and find the same separator again.
    const std::size_t above = folder == std::wstring::npos || folder == 0 ? std::wstring::npos : dll.find_last_of(L"\\/", folder - 1);
    return (above == std::wstring::npos ? std::wstring() : dll.substr(0, above + 1)) + L"kavu-host.cfg";
}

// Help is kept apart from error because wmain ends with status 0 for the one and 2 for the other.
enum class parse_result { run, help, error };

// A value never begins with "--", and "-h" and "/?" ask for help; a negative number ("--volume -10")
// is a value.
bool looks_like_option(const std::wstring& text) {
    // compare from position 0 is valid for a text shorter than two characters, even an empty one;
    // it then simply does not match.
    return text.compare(0, 2, L"--") == 0 || text == L"-h" || text == L"/?";
}

// Feeds the hint in the message about a missing value. An option without an entry, such as --page,
// gets the word VALUE, so a new option works without one but with a poorer hint.
std::string example_value(const std::wstring& option) {
    if (option == L"--dll") return "build/component/foo_kavu.dll";
    if (option == L"--config") return "kavu-host.cfg";
    if (option == L"--set") return "port=COM3";
    if (option == L"--bind") return "20DF02FD=menu.play-or-pause";
    if (option == L"--unbind") return "20DF02FD";
    if (option == L"--quit-after") return "5000";
    if (option == L"--volume") return "-10";
    return "VALUE";
}

// Reads the arguments from left to right and stops at the first problem, which it reports itself;
// the caller just picks the exit status. A --help wins over mistakes after it, not over one before
// it. The contents of --set, --bind and --unbind are only collected here: run() judges them
// against the loaded records.
parse_result parse_options(int argc, wchar_t** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option of its own. On false the message has already been given.
        auto value = [&](std::wstring& out) {
            if (i + 1 >= argc) {
                complain("kavu-host: " + to_ansi(arg) + " needs a value (see --help)");
                return false;
            }
            // "--config --show-config" would otherwise make a file named "--show-config".
            if (looks_like_option(argv[i + 1])) {
                complain("kavu-host: " + to_ansi(arg) + " needs a value, but \"" + to_ansi(argv[i + 1]) +
                         "\" is an option; give the value right after it, e.g. " + to_ansi(arg) + " " + example_value(arg));
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::wstring v;
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            return parse_result::help;
        } else if (arg == L"--dll") {
            if (!value(o.dll)) return parse_result::error;
        } else if (arg == L"--config") {
            if (!value(o.config)) return parse_result::error;
            // An empty text means "not given" further down, so without this test the default file
            // would be read and overwritten in place of the one meant. An empty --dll does fall
            // back to its default.
            if (o.config.empty()) {
                complain("kavu-host: --config needs a file name");
                return parse_result::error;
            }
        } else if (arg == L"--set") {
            if (!value(v)) return parse_result::error;
            o.assignments.push_back(to_ansi(v));
        } else if (arg == L"--bind") {
            if (!value(v)) return parse_result::error;
            o.binds.push_back(to_ansi(v));
        } else if (arg == L"--unbind") {
            if (!value(v)) return parse_result::error;
            o.unbinds.push_back(to_ansi(v));
        } else if (arg == L"--bindings") {
            o.list_bindings = true;
        } else if (arg == L"--buttons") {
            // The Buttons page is a page of the preferences: asking for it opens them.
            o.buttons_page = true;
            o.prefs = true;
        } else if (arg == L"--show-config") {
            o.show_config = true;
        } else if (arg == L"--ports") {
            o.list_ports = true;
        } else if (arg == L"--prefs") {
            o.prefs = true;
        } else if (arg == L"--page") {
            if (!value(v)) return parse_result::error;
            if (v != L"v1" && v != L"v3") {
                complain("kavu-host: --page takes v1 or v3, not \"" + to_ansi(v) + "\"");
                return parse_result::error;
            }
            // The last --page given counts, as for the other options that hold a single value.
            o.page_v1 = v == L"v1";
        } else if (arg == L"--stay") {
            o.stay = true;
        } else if (arg == L"--share-port") {
            o.share_port = true;
        } else if (arg == L"--verbose" || arg == L"-v") {
            o.verbose = true;
        } else if (arg == L"--quit-after") {
            if (!value(v)) return parse_result::error;
            long long ms = 0;
            // The upper bound fits a DWORD, so the cast below keeps the number whole.
            if (!parse_number(to_ansi(v), 0, 0x7fffffff, ms)) {
                complain("kavu-host: --quit-after needs a number of milliseconds, got \"" + to_ansi(v) + "\"");
                return parse_result::error;
            }
            o.quit_after_ms = static_cast<DWORD>(ms);
            o.quit_after = true;
        } else if (arg == L"--volume") {
            if (!value(v)) return parse_result::error;
            long long db = 0;
            // The lower bound is host_playback's own, while the message and the usage text spell
            // out -100: change them together.
            if (!parse_number(to_ansi(v), static_cast<long long>(host_playback::volume_min_db), 0, db)) {
                complain("kavu-host: --volume needs a whole number of dB from -100 to 0, got \"" + to_ansi(v) + "\"");
                return parse_result::error;
            }
            o.volume_db = static_cast<double>(db);
        } else {
            complain("kavu-host: unknown option \"" + to_ansi(arg) + "\" (see --help)");
            return parse_result::error;
        }
    }
    // Filled in after the loop and before the two checks below, so a default config path goes
    // through the same checks as one that was given.
    if (o.dll.empty()) o.dll = default_dll_path();
    if (o.config.empty()) o.config = default_config_path();
    const std::string device = device_name_in(o.config);
    if (!device.empty()) {
        // The suggested name is the part after the last separator or colon with kavu- before it,
        // so for C:\tmp\nul.cfg it is kavu-nul.cfg. Without a separator the search gives npos, and
        // npos + 1 is 0: the whole name is used.
        complain("kavu-host: --config " + to_ansi(o.config) + ": " + device +
                 " is a device name on Windows, so this file name opens the device " + device +
                 " (whatever the extension and the folder) instead of a file; choose another name, e.g. kavu-" +
                 to_ansi(o.config.substr(o.config.find_last_of(L"\\/:") + 1)));
        return parse_result::error;
    }
    // Read as a file, a folder would fail and be taken as "no file yet", and the write back would fail.
    const DWORD attributes = GetFileAttributesW(o.config.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // back() needs a text that is not empty, which holds here: an empty --config was refused
        // and the default ends in kavu-host.cfg. The separator is added only if the user's path
        // does not end in one already.
        complain("kavu-host: --config " + to_ansi(o.config) + " is a folder; give a file, e.g. --config " +
                 to_ansi(o.config) + (o.config.back() == L'\\' || o.config.back() == L'/' ? "" : "\\") + "kavu-host.cfg");
        return parse_result::error;
    }
    return parse_result::run;
}

// --- the configuration file ----------------------------------------------------------------------

std::string failure_text(unsigned long error) {
    const std::string cause = file_error_cause(error);
    return system_message(error) + (cause.empty() ? "" : ": " + cause);
}

// The complete records of the file; a damaged or unreadable file is reported and what is sound used.
std::vector<config_record> load_records(const std::wstring& path) {
    // A missing and an unreadable file differ only in the message: both give an empty list, and
    // the run goes on with defaults. A damaged file gives the records before the damage.
    const std::string name = to_ansi(path);
    bytes data;
    unsigned long error = 0;
    switch (read_whole_file(path, data, error)) {
    case file_status::missing:
        say("kavu-host: no config file " + name + " yet; using defaults");
        return {};
    case file_status::unreadable:
        say("kavu-host: cannot read config file " + name + ": " + failure_text(error) + "; using defaults");
        return {};
    case file_status::read:
        break;
    }
    parsed_config parsed = parse_config(data);
    if (parsed.damaged)
        say("kavu-host: config file " + name + " is damaged at byte " + std::to_string(parsed.damaged_at) + "; using the " +
            std::to_string(parsed.records.size()) + " complete records");
    // The list is a member of a local object, not a local object itself, so without the move it
    // would be copied.
    return std::move(parsed.records);
}

// Reports its own failure; both callers just turn false into exit_failure.
bool save_records(const std::wstring& path, const bytes& data) {
    unsigned long error = 0;
    if (write_whole_file(path, data, error)) return true;
    complain("kavu-host: cannot write config file " + to_ansi(path) + ": " + failure_text(error));
    return false;
}

// --- the loaded component ------------------------------------------------------------------------

class library {
public:
    // A failed load leaves the handle null. run() then asks for the reason with GetLastError, so
    // no other system call may come between the load and that question.
    explicit library(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    library(const library&) = delete;
    library& operator=(const library&) = delete;
    // Left loaded: the component's receiver window and its class live until the process ends, as in
    // the player, and the process end unloads it.
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

struct component_services {
    // In the factories' order. run() goes through them in this same order for on_init and again
    // for on_quit.
    std::list<service_ptr_t<service_base>> initquits;
    // The first one found; null when the component offers none, and version_text then gives empty
    // texts.
    service_ptr_t<service_base> version;
    std::list<service_ptr_t<service_base>> pages;  // in the factories' order
    // Counts the factories walked, whatever their class, and is also what stops the walk at
    // max_factories.
    int factories = 0;
};

void walk_factories(foobar2000_client* entry, component_services& found) {
    // Follows the list from its head and asks only three kinds of factory for an object: initquit,
    // componentversion and preferences_page. The others are just counted. The references put in
    // found keep the objects for the whole of run().
    for (service_factory_base* f = entry->service_factory_list(); f && found.factories < max_factories; f = f->next) {
        ++found.factories;
        const GUID& guid = *f->class_guid;
        if (guid_equal(guid, initquit::class_guid)) {
            // An empty pointer goes into the list first and the factory fills it in place.
            found.initquits.emplace_back();
            f->instance_create(found.initquits.back());
        } else if (guid_equal(guid, componentversion::class_guid) && !found.version) {
            // Reached for the first version object alone: once found.version is set, later
            // factories of this class are passed over.
            f->instance_create(found.version);
        } else if (guid_equal(guid, preferences_page::class_guid)) {
            found.pages.emplace_back();
            f->instance_create(found.pages.back());
            // A factory that gave no page leaves no entry, so page_tree can call into its pages
            // without a test for null.
            if (!found.pages.back()) found.pages.pop_back();
        }
    }
}

// The component's pages as the player's tree has them: each page whose parent is none of them at the
// top, and under each page the pages that name it as their parent.
void add_pages_under(const std::vector<preferences_page*>& all, const std::vector<GUID>& own, const std::vector<GUID>& parents,
                     const GUID* parent, int depth, std::vector<bool>& placed, std::vector<preferences_page*>& out,
                     std::vector<int>& depths) {
    // Takes one level and, after each page found, the pages below it at once, so children follow
    // their parent directly in out. With Buttons listed before kavu, its parent, the top level
    // passes over Buttons, places kavu at depth 0 and finds Buttons from there at depth 1: the
    // order becomes kavu, Buttons and the depths 0, 1. page_names relies on this order.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (placed[i]) continue;
        bool under = false;
        if (parent) {
            under = guid_equal(parents[i], *parent);
        } else {
            // own includes the page's own GUID, so a page that names itself as its parent is not
            // at the top either; page_tree adds it at the end.
            under = std::none_of(own.begin(), own.end(), [&](const GUID& g) { return guid_equal(g, parents[i]); });
        }
        if (!under) continue;
        // Marked before the search below it. As each deeper call needs a page not yet placed, the
        // recursion cannot go deeper than there are pages, even when parents form a loop.
        placed[i] = true;
        out.push_back(all[i]);
        depths.push_back(depth);
        add_pages_under(all, own, parents, &own[i], depth + 1, placed, out, depths);
    }
}

// held keeps the v3 references that the pages gave for as long as the pages are used.
std::vector<prefs_page> page_tree(const component_services& services, bool first_interface,
                                  std::list<service_ptr_t<service_base>>& held, std::string& how) {
    // all, own and parents run in parallel: the same index means the same page in each. ordered
    // and depths are a second such pair, in the order of the tree.
    std::vector<preferences_page*> all;
    std::vector<GUID> own, parents;
    for (const service_ptr_t<service_base>& s : services.pages) {
        // The list holds base pointers, but walk_factories fills it from preferences_page
        // factories alone, which is what makes this downcast valid.
        auto* page = static_cast<preferences_page*>(s.get());
        // Both start as zeros, so the comparisons later work on defined values whatever the page
        // writes.
        GUID guid{}, parent{};
        page->get_guid(&guid);
        page->get_parent_guid(&parent);
        all.push_back(page);
        own.push_back(guid);
        parents.push_back(parent);
    }
    std::vector<bool> placed(all.size(), false);
    std::vector<preferences_page*> ordered;
    std::vector<int> depths;
    add_pages_under(all, own, parents, nullptr, 0, placed, ordered, depths);
    // Pages in a loop of parents are under none of the others: listed at the end, at the top.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!placed[i]) {
            // Listed at depth 0, so such pages can still be chosen and page_names looks for no
            // parent.
            ordered.push_back(all[i]);
            depths.push_back(0);
        }

    std::vector<prefs_page> pages;
    int answering = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        prefs_page p;
        p.page = ordered[i];
        p.depth = depths[i];
        const char* name = p.page->get_name();
        // A std::string must not be built from a null pointer, so a page without a name gets an
        // empty one.
        p.name = name ? name : "";
        // The player's question first: does the page answer the page interface v3?
        held.emplace_back();
        // With --page v1 the question is not even asked, as the first test ends the condition. The
        // reference lands in held, while page_v3 is a plain pointer to the same object; held must
        // therefore live longer than the pages returned.
        if (!first_interface && p.page->service_query(held.back(), preferences_page_v3::class_guid)) {
            p.page_v3 = static_cast<preferences_page_v3*>(held.back().get());
            ++answering;
        } else {
            held.back().release();
        }
        pages.push_back(std::move(p));
    }
    // how stays empty when there are no pages, and run() then prints nothing about them.
    if (pages.empty()) return pages;
    // One of three sentences is chosen: each page answered v3, none did, or some did. The second
    // also tells whether that was the user's wish or the page's answer.
    if (answering == static_cast<int>(pages.size())) {
        how = pages.size() == 1 ? "kavu-host: the page answers the page interface v3: it is opened with instantiate"
                                : "kavu-host: the pages answer the page interface v3: they are opened with instantiate";
    } else if (answering == 0) {
        how = std::string("kavu-host: the page") + (pages.size() == 1 ? " is" : "s are") +
              " opened with create (page interface v1" +
              (first_interface ? ", as --page v1 asks)" : (pages.size() == 1 ? "; it does not answer v3)" : "; they do not answer v3)"));
    } else {
        how = "kavu-host: the pages that answer the page interface v3 are opened with instantiate, the others with create";
    }
    return pages;
}

// "kavu, Buttons (under kavu)"
std::string page_names(const std::vector<prefs_page>& pages) {
    // The parent is found without its GUID: going back from a page, the nearest earlier one with a
    // smaller depth is its parent, because children follow their parent directly. With the depths
    // 0, 1, 1 the third page passes over the second and stops at the first.
    std::string out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out += (out.empty() ? "" : ", ") + pages[i].name;
        if (pages[i].depth > 0)
            for (std::size_t up = i; up-- > 0;)
                if (pages[up].depth < pages[i].depth) {
                    out += " (under " + pages[up].name + ")";
                    break;
                }
    }
    return out;
}

// --- the main thread's loop ----------------------------------------------------------------------

struct host_state {
    // These pointers own nothing. They lead to objects local to run(), which sets them before the
    // component starts and runs the message loop while those objects still exist.
    const options* opts = nullptr;
    host_api* api = nullptr;
    prefs_window* prefs = nullptr;
    foobar2000_client* entry = nullptr;
    // Set once and not cleared; from then on control_window_proc drops typed lines instead of
    // running them.
    bool quitting = false;
};

// Global because the window procedure and the console observer are plain functions. The Ctrl+C
// handler runs on another thread and does not touch it.
host_state g_state;
HWND g_control_window = nullptr;  // also read by the Ctrl+C handler's thread; set before it is installed

void request_quit() {
    // The quit command, the end of input, Ctrl+C and the quit timer can follow one another
    // closely; the first one closes the preferences and the rest find nothing left to do.
    if (g_state.quitting) return;
    // Set before the page is destroyed and the quit message posted. GetMessage hands out messages
    // already posted before it reports the quit, so a line still in the queue can yet arrive, and
    // this flag keeps it from being run.
    g_state.quitting = true;
    // The player closes its preferences before it quits.
    if (g_state.prefs) g_state.prefs->close();
    PostQuitMessage(0);
}

// The system calls this on a thread of its own, so it does no more than post a message; the quit
// itself then runs on the main thread in control_window_proc.
BOOL WINAPI console_ctrl_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        PostMessageW(g_control_window, WM_HOST_QUIT, 0, 0);
        // Tells the system that the event is dealt with. Otherwise its default handler would end
        // the process on Ctrl+C, before on_quit and the writing of the configuration.
        return TRUE;
    default:
        return FALSE;
    }
}

// The component's settings as they are now, taken the way the player takes them when it saves.
bool current_settings(std::vector<config_record>& records) {
    // Has the component write its configuration into memory and parses the result. It can run
    // nested in a call of the component's own: watch_console gets here while the component is
    // still printing a line. On false, records is left as it was.
    if (!g_state.entry) return false;
    memory_writer writer;
    never_abort abort;
    g_state.entry->write_configuration(&writer, abort);
    if (writer.failed) return false;
    records = parse_config(writer.data).records;
    return true;
}

// --- what the console lines tell -----------------------------------------------------------------

// kavu-host follows the component's console lines to say what they mean together: which code a learn
// button stored, and a port that is lost again as soon as it opens.
struct console_watch {
    // True from a "learning ... button..." line to the next "learning mode off".
    bool learning = false;
    bool ended = false;      // "learning mode off" came; reported once the component's call returned
    // The command's place in the code table, where a slot takes 8 bytes. It is not the command's
    // position in commands().
    std::size_t slot = 0;
    // Empty when the settings could not be taken at that moment; report_learning then treats the
    // code as changed.
    bytes table_before;      // the code table when learning started

    struct port {
        std::string name;
        // Tick count in milliseconds of the last open; 0 once the port is lost, and before an open
        // was seen.
        ULONGLONG opened_at = 0;
        // Losses in a row that each came within quick_loss_ms of the open.
        int quick_losses = 0;
    };
    std::vector<port> ports;

    // Finds the port or adds it, so a caller needs no test. The reference points into a vector,
    // and a later call that adds a port can move the entries: use it before the next call.
    port& port_named(const std::string& name) {
        for (port& p : ports)
            if (p.name == name) return p;
        ports.push_back({name});
        return ports.back();
    }
};

console_watch g_watch;

// The port the component opened last, marked for the project's other programs (kavu-monitor)
// while Enabled stays ticked, since Wine does not refuse them a second open.
kavu_host::port_claim g_claim("kavu-host");
// The port whose "OK" is awaited; empty when none is.
std::string g_ok_awaited;

std::string held_port_warning(const std::string& port, const std::string& holder) {
    return "kavu-host: warning: " + port + " is held by " + holder +
           " too. Windows refuses a second program on a port; Wine lets both open it, and the two then split the "
           "receiver's bytes, so codes come in pieces and fire nothing. End that program first";
}

void on_port_opening(const std::string& name) {
    // Runs on the component's "opening port" line, so the port is marked at the attempt, not at
    // its success; watch_console takes the mark back when the open fails.
    const std::wstring port = from_ansi(name);
    // Asked before claim() below marks the port for this process. A holder found here leads to a
    // warning alone, as the component is already opening the port; the refusal is made in run()
    // before the start.
    const std::string holder = kavu_host::port_holder(port);
    if (!holder.empty()) say(held_port_warning(name, holder));
    g_claim.claim(port);
    // Setting the timer again under the same id restarts it, so repeated attempts do not pile up
    // timers.
    SetTimer(g_control_window, claim_timer_id, claim_check_ms, nullptr);
}

// Whether Enabled is still ticked: the component closes the port without a line.
void check_claim() {
    // Runs from the claim timer. While Enabled is ticked, or when the settings cannot be taken,
    // nothing changes and the timer goes on.
    std::vector<config_record> records;
    if (!current_settings(records) || number_of(records, "enabled")) return;
    g_claim.release();
    // The port is closed, so its "OK" is no longer to be expected; without this the warning about
    // a missing one could still appear. The timer stops too, and the next "opening port" line
    // starts it again.
    g_ok_awaited.clear();
    KillTimer(g_control_window, claim_timer_id);
}

void on_port_opened(const std::string& name) {
    // Without an init string the wait is not started, since there is nothing that an "OK" would
    // answer. A new open while one is awaited restarts the time under the same timer id.
    std::vector<config_record> records;
    if (!current_settings(records) || text_of(records, "initstring").empty()) return;
    g_ok_awaited = name;
    SetTimer(g_control_window, ok_timer_id, ok_wait_ms, nullptr);
}

void on_ok_wait_over() {
    // A window timer repeats until it is killed, so this comes first. When the "OK" came, the port
    // was lost or Enabled was unticked, the name was cleared but the timer left running; it then
    // fires this once and says nothing.
    KillTimer(g_control_window, ok_timer_id);
    if (g_ok_awaited.empty()) return;
    say("kavu-host: no \"OK\" came from the receiver on " + g_ok_awaited + " within " + std::to_string(ok_wait_ms / 1000) +
        " s of the open: check the baud rate and the other line settings, the init string and whether the receiver "
        "needs DTR or RTS raised (for power) or a longer startup delay. Codes still work without it");
    g_ok_awaited.clear();
}

bool has_affixes(const std::string& text, const std::string& prefix, const std::string& suffix, std::string& middle) {
    // The length is compared first, which keeps prefix and suffix from overlapping and the
    // subtraction from wrapping below zero. With an empty suffix just the prefix counts:
    // "foo_kavu: opening port COM3" gives COM3. On false, middle is left as it was.
    if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return true;
}

void on_port_lost(const std::string& name) {
    // Counts quick losses for each port by itself. Opened at 10000 and lost at 11200 is 1200 ms,
    // the first quick loss, and nothing is said; a second one in a row gives the message, a third
    // stays silent. An open that lasts 5000 ms or longer sets the count back to 0.
    console_watch::port& p = g_watch.port_named(name);
    const ULONGLONG now = GetTickCount64();
    // A loss without an open seen before it is given the full 5000 ms, so it counts as a long open
    // and ends the run of quick ones.
    const ULONGLONG open_for = p.opened_at ? now - p.opened_at : quick_loss_ms;
    p.opened_at = 0;
    if (open_for >= quick_loss_ms) {
        p.quick_losses = 0;
        return;
    }
    if (++p.quick_losses != 2) return;  // once for each run of quick losses
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(open_for) / 1000.0);
    say("kavu-host: " + name + " was lost again " + seconds +
        " s after it opened, twice in a row: the device opens, but reading from it fails at once (a loose "
        "plug, an adapter that resets, a device that is not there after all). The component goes on trying, "
        "less often each time; click enabled (untick Enabled) to stop it");
}

void watch_console(void*, const std::string& line) {
    // Called after a line from the component was printed, within the component's own call. The
    // component's wording is what ties the two together: a line whose text is changed there no
    // longer matches a branch here, and what depends on it stops without an error.
    std::string middle;
    if (line == "foo_kavu: learning mode off") {
        if (g_watch.learning && !g_watch.ended) {
            // Marks that a report is due. The test above keeps a second "learning mode off" from
            // posting a second message while the first is waiting.
            g_watch.ended = true;
            PostMessageW(g_control_window, WM_HOST_LEARNING_ENDED, 0, 0);
        }
        g_watch.learning = false;
    } else if (has_affixes(line, "foo_kavu: learning ", " button...", middle)) {
        // Looks for the command whose text for learning stands in the line; a text that fits none
        // changes nothing.
        for (std::size_t i = 0; i < command_count; ++i) {
            const command_word& c = commands()[i];
            if (middle != c.learning_text) continue;
            // A learning step that goes on with the same button (the page shown again) is no new start.
            if (!g_watch.ended || g_watch.slot != c.slot) {
                std::vector<config_record> records;
                // The table as it is before the remote's button is pressed; report_learning
                // compares with it to tell a new code from an old one that stayed.
                g_watch.table_before = current_settings(records) ? code_table_of(records) : bytes();
            }
            g_watch.learning = true;
            // Withdraws a report that is still waiting: its message arrives all the same, but
            // report_learning returns unless ended is set.
            g_watch.ended = false;
            g_watch.slot = c.slot;
        }
    } else if (has_affixes(line, "foo_kavu: ", " opened successfully", middle)) {
        // The time is noted before anything else is done, as on_port_lost measures from it.
        g_watch.port_named(middle).opened_at = GetTickCount64();
        on_port_opened(middle);
    } else if (has_affixes(line, "Error: foo_kavu: lost port ", "", middle)) {
        // The mark on the port stays, because the component goes on trying to open it again; a
        // failed open or an unticked Enabled takes it away.
        g_ok_awaited.clear();
        on_port_lost(middle);
    } else if (has_affixes(line, "foo_kavu: opening port ", "", middle)) {
        on_port_opening(middle);
    } else if (has_affixes(line, "Error: foo_kavu: can't open port ", "", middle)) {
        // The open failed, so there is nothing to hold. The next "opening port" line claims the
        // port again.
        g_claim.release();
    } else if (line == "foo_kavu: OK received") {
        g_ok_awaited.clear();
    }
}

std::string names_joined(const std::vector<std::size_t>& slots) {
    std::string out;
    // Puts commas between the names and "and" before the last: two give "play and pause", three
    // give "play, pause and stop". They keep the order of the slots given.
    for (std::size_t i = 0; i < slots.size(); ++i)
        out += (i == 0 ? "" : i + 1 == slots.size() ? " and " : ", ") + std::string(command_of_slot(slots[i]).name);
    return out;
}

// After a learning step ended it: the code now stored for the command, and any other command whose
// code is the same, since only the first of them in the comparison order can ever fire.
void report_learning() {
    // The message may be out of date when it arrives: learning may have started again, or the step
    // may have been reported already. Either way there is nothing to tell yet.
    if (!g_watch.ended || g_watch.learning) return;
    g_watch.ended = false;
    std::vector<config_record> records;
    if (!current_settings(records)) return;
    const bytes table = code_table_of(records);
    const std::int32_t stored_length = number_of(records, "codelength");
    // How many leading bytes of a code count. A stored length outside 1 to 8 is treated as 8, the
    // full size of a slot, so the reads below stay within one slot.
    const std::size_t length = stored_length >= 1 && stored_length <= 8 ? static_cast<std::size_t>(stored_length) : 8;
    const std::size_t slot = g_watch.slot;
    const std::string name = command_of_slot(slot).name;
    // A slot is 8 bytes, so slot 3 is bytes 24 to 31 of the table.
    const std::uint8_t* code = &table[slot * 8];
    const std::string code_text = hex_code(code, length);
    // Compares all 8 bytes of the slot, while the tests for an empty and for a shared code look at
    // the first length bytes alone. The sizes are compared first, since an empty table_before has
    // nothing to read.
    const bool changed = g_watch.table_before.size() != table.size() ||
                         !std::equal(code, code + 8, g_watch.table_before.begin() + static_cast<std::ptrdiff_t>(slot * 8));
    if (changed) {
        say("kavu-host: learned " + name + ": " + code_text);
    } else if (std::all_of(code, code + length, [](std::uint8_t b) { return b == 0; })) {
        say("kavu-host: learning " + name + " ended; it has no code yet");
        // Stops here, as zeros mean no code: the other commands without one would otherwise be
        // listed as sharing it.
        return;
    } else {
        say("kavu-host: learning " + name + " ended; its code is still " + code_text);
    }

    // Commands that agree in the first length bytes. With a length of 4, two codes that start with
    // 20DF02FD count as the same whatever stands in their other 4 bytes.
    std::vector<std::size_t> same;
    for (std::size_t other = 0; other < command_count; ++other)
        if (other != slot && std::equal(code, code + length, &table[other * 8])) same.push_back(other);
    if (same.empty()) return;
    // Walks the comparison order to the first command that is either the one learned or one of
    // those sharing its code; that is the one the button gives. If stop was learned with play's
    // code and play comes earlier in the order, the winner is play.
    std::size_t winner = slot;
    for (std::size_t i = 0; i < command_count; ++i) {
        const std::size_t s = dispatch_order()[i];
        if (s == slot || std::find(same.begin(), same.end(), s) != same.end()) {
            winner = s;
            break;
        }
    }
    const std::string others = names_joined(same);
    // The advice depends on the winner: when the learned command comes first, the others need
    // another button, else the learned one does.
    if (winner == slot) {
        say("kavu-host: warning: " + others + (same.size() == 1 ? " holds" : " hold") + " the same code " + code_text +
            "; " + name + " comes first in the comparison order, so the button gives " + name + " and " + others +
            " can no longer fire; learn " + others + " again with another button");
    } else {
        const std::string winner_name = command_of_slot(winner).name;
        say("kavu-host: warning: " + others + (same.size() == 1 ? " holds" : " hold") + " the same code " + code_text +
            "; " + winner_name + " comes first in the comparison order, so the button gives " + winner_name + ", not " +
            name + "; learn " + name + " with another button");
    }
}

// --- commands ------------------------------------------------------------------------------------

// The next word of a command line, advancing rest past it and one separating space.
std::string next_word(std::string& rest) {
    // Spaces before the word are skipped, but just one after it is taken away, so a value keeps
    // its own leading spaces: from "initstring  A" with two spaces the word is initstring and rest
    // is " A". A line without words gives an empty word and an empty rest.
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) {
        rest.clear();
        return {};
    }
    const std::size_t end = rest.find(' ', start);
    std::string word = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return word;
}

// The control a page command names, by name or dialog id; null, with a message, when there is none.
// A control of a page that is not open opens that page first, as a user would, and says so.
HWND page_control(const std::string& control_text, int& id) {
    // The checks go from the name to the page to the control, and a null return comes after a
    // message in the cases handled here, so callers simply stop. id is filled in before the page
    // is looked at and has a meaning only with a control.
    long long value = 0;
    if (control_text.empty()) {
        say("kavu-host: error: name a control, e.g. enabled or learn.play (help lists them)");
        return nullptr;
    }
    // A number is tried first, from the lowest signed to the highest unsigned 16-bit value;
    // anything else is looked up as a name.
    if (parse_number(control_text, -32768, 65535, value)) {
        id = static_cast<int>(value);
    } else {
        id = find_control(control_text);
        if (id < 0) {
            std::string list;
            for (const control_word& c : controls()) list += (list.empty() ? "" : ", ") + c.name;
            say("kavu-host: error: the pages have no control named \"" + control_text + "\"; the controls are " + list +
                " (help gives their ids and pages)");
            return nullptr;
        }
    }
    if (!g_state.prefs || !g_state.prefs->page()) {
        say("kavu-host: error: the preferences page is not open (command prefs opens it)");
        return nullptr;
    }
    // An id that belongs to no known page gives an empty name here. The open page is then kept and
    // asked for it, so controls outside the list can be reached by number.
    const std::string page = control_page(id);
    const int holder = page.empty() ? -1 : g_state.prefs->find_page(page);
    // holder is tested for being negative first, since the cast would turn -1 into a huge index.
    if (holder >= 0 && static_cast<std::size_t>(holder) != g_state.prefs->current()) {
        say("kavu-host: " + control_text + " is on the " + page + " page; opening it (as a click on " + page +
            " in the list beside the page does)");
        if (!g_state.prefs->show_page(static_cast<std::size_t>(holder))) return nullptr;
    }
    // The page's window is asked for again here, because opening another page destroyed the one
    // that was there before.
    HWND control = GetDlgItem(g_state.prefs->page(), id);
    if (!control)
        say("kavu-host: error: the " + g_state.prefs->pages()[g_state.prefs->current()].name + " page has no control " +
            control_text);
    return control;
}

bool is_combo_box(HWND control) {
    wchar_t class_name[32] = L"";
    // If the call fails, the buffer keeps its empty text and matches no class. Window class names
    // do not depend on case, hence the comparison without it.
    GetClassNameW(control, class_name, 32);
    return lstrcmpiW(class_name, L"ComboBox") == 0;
}

bool is_class(HWND control, const wchar_t* name) {
    wchar_t class_name[32] = L"";
    GetClassNameW(control, class_name, 32);
    return lstrcmpiW(class_name, name) == 0;
}

bool is_check_box(HWND control) {
    // The button type is a number in the low bits of the style, not a set of flags: BS_CHECKBOX is
    // 2 and BS_AUTOCHECKBOX is 3. The mask takes that number out, and it is compared as a whole.
    const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_AUTOCHECKBOX || type == BS_CHECKBOX;
}

// An entry's text as a comparable word: "Xon / Xoff" -> "xonxoff", "4 bytes" -> "4".
std::string entry_word(const std::string& text) {
    std::string out;
    for (char c : normalized(text))
        if (c != ' ' && c != '/') out += c;
    for (const char* unit : {"bytes", "byte"}) {
        const std::size_t n = std::strlen(unit);
        // The unit is cut off only if something stands before it, so a text that is just "bytes"
        // does not become empty and match an empty value.
        if (out.size() > n && out.compare(out.size() - n, n, unit) == 0) {
            out.erase(out.size() - n);
            break;
        }
    }
    return out;
}

std::vector<std::string> list_entries(HWND list) {
    std::vector<std::string> entries;
    // A failed count is negative, so the loop does not run and the list comes back empty.
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // The length reported leaves out the terminating null, which the control writes all the
        // same: one more character is reserved for it and cut off again below. An error is
        // negative and counts as length 0.
        std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
        text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
        entries.push_back(to_ansi(text));
    }
    return entries;
}

// "select CONTROL N": a drop-down list's entry, or a row of a list (as a click on it).
void select_entry(HWND control, int id, const std::string& id_text, const std::string& index_text, int index) {
    // Handles three kinds of control. A list view is set through item states, a list box and a
    // combo box through their current selection, after which the page must be told. An index of -1
    // clears the selection in each of them.
    if (is_class(control, WC_LISTVIEWW)) {
        // A list view tells its page of the change itself (LVN_ITEMCHANGED), as after a click.
        const LRESULT count = SendMessageW(control, LVM_GETITEMCOUNT, 0, 0);
        // Tested beforehand for a list view: with 3 rows the accepted numbers are -1 to 2.
        if (index < -1 || index >= count) {
            say("kavu-host: error: list " + id_text + " has no entry " + index_text + "; it has " + std::to_string(count) +
                " entries, from 0");
            return;
        }
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // An item index of -1 addresses every row: with an empty state and this mask it clears
        // selection and focus everywhere, so that afterwards at most the one row is selected, as
        // after a plain click.
        SendMessageW(control, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
        if (index >= 0) {
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(control, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
        }
        say("kavu-host: selected " + index_text + " in " + id_text);
        return;
    }
    const bool rows = is_class(control, L"ListBox");
    if (!rows && !is_combo_box(control)) {
        say("kavu-host: error: " + id_text + " is no list");
        return;
    }
    // Clearing the selection with -1 returns the same value as an error does, so the test below
    // takes it for an error only when another index was asked for.
    const LRESULT chosen = SendMessageW(control, rows ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if ((rows ? chosen == LB_ERR : chosen == CB_ERR) && index != -1) {
        say("kavu-host: error: list " + id_text + " has no entry " + index_text + "; it has " +
            std::to_string(SendMessageW(control, rows ? LB_GETCOUNT : CB_GETCOUNT, 0, 0)) + " entries, from 0");
        return;
    }
    // A selection set by message brings no notification to the parent, unlike a user's choice.
    // Without this WM_COMMAND the list would show the entry and the page would not know of it.
    SendMessageW(g_state.prefs->page(), WM_COMMAND, MAKEWPARAM(id, rows ? LBN_SELCHANGE : CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(control));
    say("kavu-host: selected " + index_text + " in " + id_text);
}

void choose_entry(HWND control, int id, LRESULT index) {
    // Both steps are needed, as in select_entry: the first changes the list, the second tells the
    // page. The index must be one of the list's own; set_control takes it from list_entries.
    SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(g_state.prefs->page(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
}

// Replaces the text of a list's field by typing it, then presses Enter there. Gives what the field
// holds then: a field that does not scroll takes only what fits its width.
std::string type_into_field(HWND list, const std::string& text) {
    // cbSize must be filled in before the call, which checks it. A list without an edit field to
    // type into gives an empty text.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(list, &info) || !info.hwndItem) return {};
    SetFocus(info.hwndItem);
    // Selects the whole text, so the first character typed replaces it.
    SendMessageW(info.hwndItem, EM_SETSEL, 0, -1);
    // The characters go in one by one as from the keyboard, so the field applies its own limits to
    // them; setting the text as a whole would go round these.
    for (wchar_t c : from_ansi(text)) SendMessageW(info.hwndItem, WM_CHAR, c, 1);
    const int length = GetWindowTextLengthW(info.hwndItem);
    std::wstring typed(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    // Read before Enter is sent, because the page may change the field in answer to it. The caller
    // compares this text with the one it wanted.
    typed.resize(static_cast<std::size_t>(GetWindowTextW(info.hwndItem, &typed[0], length + 1)));
    SendMessageW(info.hwndItem, WM_KEYDOWN, VK_RETURN, 1);
    return to_ansi(typed);
}

// A control's text as a user reads it: a list's rows (with tabs as " | "), a list's chosen entry, or
// the control's own text.
std::string control_text_of(HWND control) {
    // Rows of a list box may hold tabs between their columns; shown as " | " they read like the
    // rows of a list view.
    auto tabs = [](std::wstring text) {
        std::wstring out;
        for (wchar_t c : text) out += c == L'\t' ? std::wstring(L" | ") : std::wstring(1, c);
        return to_ansi(out);
    };
    if (is_class(control, WC_LISTVIEWW)) {
        // Its columns, as the rows of a list box show them: " | " between them.
        const LRESULT count = SendMessageW(control, LVM_GETITEMCOUNT, 0, 0);
        // The search starts before the first row and gives the first selected one, or -1 when
        // there is none; then no row is marked.
        const LRESULT selected = SendMessageW(control, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        const HWND header = reinterpret_cast<HWND>(SendMessageW(control, LVM_GETHEADER, 0, 0));
        // The number of columns is known to the header control alone; a list without one is read
        // as a single column.
        const LRESULT columns = header ? SendMessageW(header, HDM_GETITEMCOUNT, 0, 0) : 1;
        std::string out = std::to_string(count) + (count == 1 ? " row" : " rows");
        for (LRESULT i = 0; i < count; ++i) {
            std::string row;
            for (LRESULT c = 0; c < (columns > 0 ? columns : 1); ++c) {
                wchar_t text[1024] = L"";
                LVITEMW item{};
                item.iSubItem = static_cast<int>(c);
                // The control copies the cell into this buffer, so a longer text is cut to 1023
                // characters and a null.
                item.pszText = text;
                item.cchTextMax = static_cast<int>(sizeof text / sizeof text[0]);
                SendMessageW(control, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
                // Empty cells after the first column are left out together with their separator,
                // so the parts of a row do not tell which column they come from.
                if (c > 0 && !text[0]) continue;
                row += (c ? " | " : "") + to_ansi(text);
            }
            // Gives one line for the whole list, e.g. "2 rows; a | b; [selected] c | d".
            out += "; " + std::string(i == selected ? "[selected] " : "") + row;
        }
        return out;
    }
    if (is_class(control, L"ListBox")) {
        const LRESULT count = SendMessageW(control, LB_GETCOUNT, 0, 0);
        const LRESULT selected = SendMessageW(control, LB_GETCURSEL, 0, 0);
        std::string out = std::to_string(count) + (count == 1 ? " row" : " rows");
        for (LRESULT i = 0; i < count; ++i) {
            const LRESULT length = SendMessageW(control, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
            SendMessageW(control, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
            text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
            out += "; " + std::string(i == selected ? "[selected] " : "") + tabs(text);
        }
        return out;
    }
    // For the remaining controls, a combo box's field or chosen entry among them, this is the
    // window text, put in quotes so that an empty one can be seen.
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, &text[0], length + 1)));
    return "\"" + tabs(text) + "\"";
}

// A user cannot change a disabled control; kavu-host does not either (under Wine BM_CLICK would).
void say_disabled(const std::string& name, int id) {
    // Picks the reason to print from the control alone, going from the particular to the general:
    // a learn button, then one id, then the page, and the port settings for the rest. A new
    // control that can be disabled for another reason needs a case of its own before the last.
    bool learn_button = false;
    for (std::size_t i = 0; i < command_count; ++i) learn_button = learn_button || commands()[i].learn_button == id;
    const std::string why =
        learn_button ? "the learn buttons work only while Enabled is on, and one at a time while learning"
        : id == 1109
            ? "the Repeats beside Add is for a command of the player's; the eleven repeat by their own rule"
        : control_page(id) == "Buttons"
            ? "while the page learns a button, only Cancel and what it learns for work; Remove, Learn again and the "
              "row's Repeats need a selected row (select bindings N)"
            : "the port settings can be changed only while Enabled is off: set enabled off";
    say("kavu-host: error: " + name + " is disabled on the page now (" + why + ")");
}

// "set CONTROL VALUE": what a user does to reach that value on the page.
void set_control(const std::string& control_text, const std::string& value) {
    // Works by the kind of control: a list by its entry, a check box by clicking it, anything else
    // by its text. It tells what was done, or why nothing was.
    int id = 0;
    HWND control = page_control(control_text, id);
    if (!control) return;
    // The control's known name, even when the user gave its id, so that the comparisons with
    // "parity" and the like below work for both.
    const std::string name = control_name(id).empty() ? control_text : control_name(id);
    if (!IsWindowEnabled(control)) {
        say_disabled(name, id);
        return;
    }
    if (is_combo_box(control)) {
        // The texts that will do for an entry. The value itself comes first; for three settings
        // the word that belongs to its code or other spelling is added.
        std::vector<std::string> wanted = {entry_word(value)};
        // A setting's code or another spelling of its word: "set parity 2", "set handshake xon/xoff".
        const struct {
            const char* name;
            named_setting setting;
        } named[] = {{"parity", named_setting::parity}, {"stopbits", named_setting::stopbits},
                     {"handshake", named_setting::handshake}};
        for (const auto& n : named) {
            int code = 0;
            if (name == n.name && code_of_word(n.setting, value, code)) wanted.push_back(entry_word(word_of_code(n.setting, code)));
        }
        const std::vector<std::string> entries = list_entries(control);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Both sides went through entry_word, so "xon/xoff" and the entry "Xon / Xoff" meet as
            // "xonxoff". The first entry that fits is taken.
            if (std::find(wanted.begin(), wanted.end(), entry_word(entries[i])) == wanted.end()) continue;
            choose_entry(control, id, static_cast<LRESULT>(i));
            say("kavu-host: " + name + " set to " + entries[i]);
            return;
        }
        // A port the list does not offer is typed into its field, as a user does, and taken with Enter.
        if (id == find_control("port") && !value.empty()) {
            // Just the port list has a field to fall back on, and an empty value does not get
            // here: for the other lists the message below names the entries instead.
            const std::string typed = type_into_field(control, value);
            // Compares what the field held with what was asked for, so a name that was cut is told
            // as it really stands there.
            if (typed == value)
                say("kavu-host: port set to " + value + " (typed: the list does not offer it)");
            else
                say("kavu-host: port set to " + typed + ": the port's field takes only what fits its width, so \"" +
                    value + "\" was cut there (--set port=NAME stores any name)");
            return;
        }
        std::string list;
        for (const std::string& e : entries) list += (list.empty() ? "" : ", ") + e;
        say("kavu-host: error: the " + name + " list has no entry \"" + value + "\"; its entries are " +
            (list.empty() ? "none" : list));
        return;
    }
    if (is_check_box(control)) {
        const std::string v = normalized(value);
        bool on = false;
        if (v == "on" || v == "1" || v == "true" || v == "yes") {
            // A value that is neither a word for on nor one for off is refused, rather than taken
            // as off.
            on = true;
        } else if (!(v == "off" || v == "0" || v == "false" || v == "no")) {
            say("kavu-host: error: " + name + " is a check box: set it on or off, not \"" + value + "\"");
            return;
        }
        // The click below toggles the box, so its state is read first and a box already as wanted
        // is left alone. Clicking, unlike setting the check mark by message, also notifies the
        // page.
        const bool checked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (checked != on) SendMessageW(control, BM_CLICK, 0, 0);
        say("kavu-host: " + name + " " + (on ? "on" : "off") + (checked == on ? " (it was already)" : ""));
        return;
    }
    SetWindowTextW(control, from_ansi(value).c_str());
    say("kavu-host: " + name + " set to \"" + value + "\"");
}

void run_command(const std::string& line) {
    // Runs one typed line on the main thread, from control_window_proc. run() starts the reader
    // after g_state is filled, so the pointers used here are set. A branch takes its arguments off
    // rest with next_word; a blank line does nothing.
    std::string rest = line;
    const std::string command = next_word(rest);
    int id = 0;
    if (command.empty()) {
        return;
    } else if (command == "help" && normalized(rest) == "page") {
        // This test stands before the plain help, which would otherwise take the line too.
        g_state.prefs->open_help();
    } else if (command == "help") {
        std::string text = commands_text + control_list_text();
        // say() ends the line itself, so the last line break of the list is taken off.
        if (text.back() == '\n') text.pop_back();
        say(text);
    } else if (command == "quit") {
        say("kavu-host: quitting");
        request_quit();
    } else if (command == "status") {
        say("kavu-host: status: " + g_state.api->playback.status());
    } else if (command == "ports") {
        for (const std::string& l : describe_system_ports()) say(l);
    } else if (command == "settings") {
        // Asks the component for its present settings, which may differ from the file: that is
        // written only at the end of the run.
        std::vector<config_record> records;
        if (!current_settings(records)) {
            say("kavu-host: error: out of memory while taking the settings");
            return;
        }
        say("kavu-host: settings now:");
        for (const std::string& l : describe_config(records)) say("  " + l);
        const std::vector<std::string> bindings = describe_bindings(records);
        if (!bindings.empty()) say("kavu-host: bindings now, in the order the component compares them:");
        for (const std::string& l : bindings) say("  " + l);
    } else if (command == "prefs" || command == "page") {
        const std::string name = next_word(rest);
        if (command == "page" && name.empty()) {
            say("kavu-host: error: page needs a page's name: " + page_names(g_state.prefs->pages()));
            return;
        }
        // prefs without a name means the page open last; page has been refused without one above.
        // A negative index means that no page has the name.
        const int index = name.empty() ? static_cast<int>(g_state.prefs->current()) : g_state.prefs->find_page(name);
        if (index < 0) {
            say("kavu-host: error: the component has no page \"" + name + "\"; its pages are " +
                page_names(g_state.prefs->pages()));
        } else if (g_state.prefs->is_open()) {
            if (static_cast<std::size_t>(index) == g_state.prefs->current())
                say("kavu-host: page " + g_state.prefs->pages()[static_cast<std::size_t>(index)].name + " is open");
            else
                g_state.prefs->show_page(static_cast<std::size_t>(index));
        } else if (g_state.prefs->show_page(static_cast<std::size_t>(index))) {
            say("kavu-host: preferences open");
        } else {
            say("kavu-host: error: the preferences page could not be created (" + g_state.prefs->failure() + ")");
        }
    } else if (command == "reset") {
        if (!g_state.prefs->is_open()) {
            say("kavu-host: error: the preferences page is not open (command prefs opens it)");
        } else if (g_state.prefs->reset_page()) {
            say(g_state.prefs->uses_v3() ? "kavu-host: page reset"
                                         : "kavu-host: page reset and created again, as a 0.9-series player does");
        } else {
            say("kavu-host: error: the preferences page could not be created again after its reset");
        }
    } else if (command == "close-prefs") {
        if (g_state.prefs->is_open()) {
            g_state.prefs->close();
        } else {
            say("kavu-host: the preferences are not open");
        }
    } else if (command == "click") {
        // The click is sent, not posted, so the page has dealt with it when "clicked" is printed,
        // and the component's lines about it come before that one.
        const std::string id_text = next_word(rest);
        if (HWND control = page_control(id_text, id)) {
            if (!IsWindowEnabled(control)) {
                say_disabled(control_name(id).empty() ? id_text : control_name(id), id);
            } else {
                SendMessageW(control, BM_CLICK, 0, 0);
                say("kavu-host: clicked " + id_text);
            }
        }
    } else if (command == "set") {
        std::string id_text = next_word(rest);
        // "set parity=even", as --set takes it.
        const std::size_t equals = id_text.find('=');
        // Taken apart only when nothing follows: "set parity=even" becomes parity and even, while
        // in "set initstring a=b" the first word has no equals sign and the value stays whole.
        if (equals != std::string::npos && rest.empty()) {
            rest = id_text.substr(equals + 1);
            id_text.erase(equals);
        }
        // Codes have no control of their own, so the names that --set takes for them get an answer
        // that tells the ways to store one.
        if (normalized(id_text).compare(0, 5, "code.") == 0) {
            say("kavu-host: error: the page has no control " + id_text + ": learn a code with click learn.COMMAND and "
                "then the remote's button, or store one before the start with --set " + id_text + "=20DF01FE");
            return;
        }
        set_control(id_text, rest);
    } else if (command == "select") {
        const std::string id_text = next_word(rest);
        const std::string index_text = next_word(rest);
        long long index = 0;
        // The bounds let the number be cast to int below; -1 is accepted and clears the selection.
        if (!parse_number(index_text, -1, 0x7fffffff, index)) {
            say("kavu-host: error: select needs a list entry index, got \"" + index_text +
                "\" (set CONTROL VALUE chooses an entry by its text)");
        } else if (HWND control = page_control(id_text, id)) {
            select_entry(control, id, id_text, index_text, static_cast<int>(index));
        }
    } else if (command == "drop") {
        const std::string id_text = next_word(rest);
        // The word may be missing, which opens the list as "on" does.
        const std::string state = normalized(next_word(rest));
        HWND control = page_control(id_text, id);
        if (!control) return;
        if (!is_combo_box(control)) {
            say("kavu-host: error: " + id_text + " is no list; the lists are port, baudrate, databits, parity, stopbits, "
                "handshake and codelength");
        } else if (!IsWindowEnabled(control)) {
            say_disabled(control_name(id).empty() ? id_text : control_name(id), id);
        } else if (state.empty() || state == "on" || state == "off") {
            const bool open = state != "off";
            SendMessageW(control, CB_SHOWDROPDOWN, open ? TRUE : FALSE, 0);
            say("kavu-host: " + id_text + (open ? " list open (" + std::to_string(SendMessageW(control, CB_GETCOUNT, 0, 0)) +
                                                      " entries)"
                                                : " list closed"));
        } else {
            say("kavu-host: error: drop takes a list and on or off, not \"" + state + "\"");
        }
    } else if (command == "text") {
        const std::string id_text = next_word(rest);
        if (HWND control = page_control(id_text, id)) {
            // rest is passed on as it stands after the control's name, so the text may contain
            // spaces.
            SetWindowTextW(control, from_ansi(rest).c_str());
            say("kavu-host: text of " + id_text + " set");
        }
    } else if (command == "check") {
        const std::string id_text = next_word(rest);
        if (HWND control = page_control(id_text, id)) {
            const LRESULT state = SendMessageW(control, BM_GETCHECK, 0, 0);
            say("kavu-host: check " + id_text + ": " +
                (state == BST_CHECKED ? "checked" : state == BST_INDETERMINATE ? "indeterminate" : "unchecked"));
        }
    } else if (command == "read") {
        const std::string id_text = next_word(rest);
        if (HWND control = page_control(id_text, id)) say("kavu-host: read " + id_text + ": " + control_text_of(control));
    } else if (command == "enabled") {
        const std::string id_text = next_word(rest);
        if (HWND control = page_control(id_text, id))
            say("kavu-host: enabled " + id_text + ": " + (IsWindowEnabled(control) ? "yes" : "no"));
    } else {
        say("kavu-host: unknown command \"" + command + "\" (type help)");
    }
}

LRESULT CALLBACK control_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_HOST_LINE: {
        // The line arrives as a pointer in lparam and is owned here from now on. It is taken
        // before the quitting test, so its memory is freed even when the line is not run.
        const std::unique_ptr<std::string> line = take_line(lparam);
        if (line && !g_state.quitting) run_command(*line);
        return 0;
    }
    case WM_HOST_EOF:
        // Open preferences or --stay keep the program running without input. --quit-after alone
        // does not: the end of input still quits at once.
        if (!g_state.opts->prefs && !g_state.opts->stay && !g_state.quitting) {
            say("kavu-host: end of input; quitting");
            request_quit();
        }
        return 0;
    case WM_HOST_QUIT:
        say("kavu-host: interrupted; quitting");
        request_quit();
        return 0;
    case WM_HOST_LEARNING_ENDED:
        report_learning();
        return 0;
    case WM_TIMER:
        if (wparam == claim_timer_id) check_claim();
        if (wparam == ok_timer_id) on_ok_wait_over();
        if (wparam == quit_timer_id) {
            // Killed first, since a window timer goes on firing until then.
            KillTimer(window, quit_timer_id);
            say("kavu-host: --quit-after time is up; quitting");
            request_quit();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_control_window(HINSTANCE instance) {
    // Creates a window that exists for messages alone: it is not shown and receives the reader's
    // lines, the Ctrl+C message and the timers on the main thread. Null means failure, with the
    // reason left for GetLastError in run().
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = control_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"kavuhostcontrol";
    if (!RegisterClassExW(&window_class)) return nullptr;
    return CreateWindowExW(0, window_class.lpszClassName, L"kavu-host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

// Lines still queued when the loop ends are dropped, and their text freed.
void drop_pending_lines() {
    // The filter names just the one message, since it is the one that carries memory. take_line
    // gives an owner that is dropped at once, which frees the text.
    MSG message;
    while (PeekMessageW(&message, g_control_window, WM_HOST_LINE, WM_HOST_LINE, PM_REMOVE)) take_line(message.lParam);
}

void message_loop() {
    MSG message;
    // Ends on the quit message, which gives 0, and on an error, which gives -1. No window is
    // named, so the messages of the component's own windows on this thread are handed out too.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // As the player's preferences dialog does: the page's keyboard navigation.
        HWND page = g_state.prefs ? g_state.prefs->page() : nullptr;
        // A message that the dialog used has already been delivered, so it must not be dispatched
        // again. The page is looked up anew for each message, as it changes when another page is
        // opened.
        if (page && IsDialogMessageW(page, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::string version_text(const service_ptr_t<service_base>& version, void (componentversion::*get)(string_base&)) {
    // The getter is passed as a member pointer, so one function serves name, version and file
    // name. Without a version object the text is empty.
    if (!version) return {};
    host_string text;
    (static_cast<componentversion*>(version.get())->*get)(text);
    return text.get_ptr();
}

// Whether standard input is a person at a prompt (a console, or the launcher's prompt on a terminal)
// rather than a pipe that brings commands.
bool input_is_a_prompt() {
    // The launcher's variable decides when it starts with 1; otherwise the kind of standard input
    // does.
    wchar_t flag[4] = L"";
    if (GetEnvironmentVariableW(L"KAVU_PROMPT", flag, 4) && flag[0] == L'1') return true;
    // A console, not any character device: the null device is one too, and a run with its input
    // from there (a script's) goes on as a piped one does.
    DWORD mode = 0;
    // The call succeeds for a console and fails for a pipe, a file and the null device.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// The line of describe_config for the setting an assignment named, e.g. "port = \"COM20\"".
std::string setting_line(const std::vector<config_record>& records, const std::string& assignment) {
    // For "port=COM20" the name is port, and the line that begins with the 7 characters "port = "
    // is given, so the user reads the value as it was stored. When no line fits, the assignment
    // itself is given back.
    const std::string name = normalized(assignment.substr(0, assignment.find('=')));
    for (const std::string& line : describe_config(records))
        if (line.compare(0, name.size() + 3, name + " = ") == 0) return line;
    return assignment;
}

// Refuses a code given to one of the eleven that a binding holds, as --bind refuses the reverse: the
// eleven are compared first, so that binding would never fire again.
bool check_codes_against_bindings(const std::vector<config_record>& records, const std::vector<std::string>& assignments) {
    // Works on the records after the settings, unbinds and binds of this command line were
    // applied, so a binding removed in the same command is no obstacle. Only assignments to code
    // names are looked at.
    const std::vector<std::uint8_t> table = code_table_of(records);
    for (const std::string& assignment : assignments) {
        const std::string name = normalized(assignment.substr(0, assignment.find('=')));
        if (name.compare(0, 5, "code.") != 0) continue;
        const command_word* command = find_command(name.substr(5));
        // A name that is none of the commands is passed over here; apply_setting has judged the
        // assignments before.
        if (!command) continue;
        const std::uint8_t* code = table.data() + command->slot * 8;
        const std::string holder = command_bound_to(records, code);
        if (holder.empty()) continue;
        const std::int32_t stored_length = number_of(records, "codelength");
        const std::size_t length = stored_length >= 1 && stored_length <= 8 ? static_cast<std::size_t>(stored_length) : 8;
        const std::string code_text = hex_code(code, length);
        // The code without spaces, in the form --unbind takes, e.g. 20DF02FD, so the advice can be
        // typed as it is printed.
        std::string plain = code_text;
        plain.erase(std::remove(plain.begin(), plain.end(), ' '), plain.end());
        complain("kavu-host: --set " + assignment + ": " + code_text + " is bound to " + holder +
                 " already; one of the eleven comes first, so that binding would never fire again. Remove it "
                 "first (--unbind " + plain + ") or choose another code");
        return false;
    }
    return true;
}

int run(const options& o) {
    // Works in three stages. First the records are loaded, changed as the options ask and written
    // back; the options that only print or edit end there. Then the DLL is loaded and started in a
    // fixed order: interface, revision, factories, configuration, on_init. After the message loop
    // the same is undone: on_quit, services off, configuration taken and saved.
    std::vector<config_record> records = load_records(o.config);
    std::vector<std::string> changes;
    if (!o.assignments.empty()) {
        for (const std::string& assignment : o.assignments) {
            std::string error, warning;
            if (!apply_setting(records, assignment, error, warning)) {
                complain("kavu-host: " + error);
                return exit_usage;
            }
            if (!warning.empty()) complain("kavu-host: warning: " + warning);
        }
    }
    if (!o.binds.empty() || !o.unbinds.empty()) {
        // Removed before the new bindings are added, so a code can change its command in one run.
        for (const std::string& code : o.unbinds) {
            // What it gave, for the line that says what changed; remove_binding judges the code itself.
            bytes parsed;
            std::string was;
            if (parse_code(code, parsed)) {
                // Filled up with zeros to the 8 bytes of a stored code: 20DF02FD becomes 20 DF 02
                // FD 00 00 00 00.
                parsed.resize(8, 0);
                was = command_bound_to(records, parsed.data());
            }
            std::string error;
            if (!remove_binding(records, code, error)) {
                complain("kavu-host: " + error);
                return exit_usage;
            }
            changes.push_back("unbound " + code + (was.empty() ? "" : " (it gave " + was + ")"));
        }
        for (const std::string& request : o.binds) {
            std::string error;
            if (!add_binding(records, request, error)) {
                complain("kavu-host: " + error);
                return exit_usage;
            }
            changes.push_back("bound " + request);
        }
    }
    // Comes after the bindings are in the records and before the file is written, so a refusal
    // here leaves the file untouched.
    if (!check_codes_against_bindings(records, o.assignments)) return exit_usage;
    std::vector<std::string> settings_changed;
    // Described after all the changes are made, so the lines show the final values. They are put
    // before the lines about bindings collected above.
    for (const std::string& assignment : o.assignments) settings_changed.push_back("set " + setting_line(records, assignment));
    changes.insert(changes.begin(), settings_changed.begin(), settings_changed.end());
    // Written once all of them are taken: a refused one leaves the file as it was.
    if (!o.assignments.empty() || !o.binds.empty() || !o.unbinds.empty())
        if (!save_records(o.config, serialize_config(records))) return exit_failure;
    // Only changes of the file, typed at a prompt: made, said, and done, as --bindings is.
    if (!changes.empty() && !o.show_config && !o.list_bindings && !o.list_ports && !o.prefs && !o.stay && !o.quit_after &&
        input_is_a_prompt()) {
        for (const std::string& change : changes) say("kavu-host: " + change);
        say("kavu-host: written to " + to_ansi(o.config) + "; the component was not started (add --prefs, or --stay " +
            "to type commands)");
        return exit_ok;
    }
    // These options end the run before the DLL is touched. Changes from --set, --bind and --unbind
    // in the same command are already in the file and are shown.
    if (o.show_config || o.list_bindings) {
        if (o.show_config) {
            say("kavu-host: settings in " + to_ansi(o.config) + ":");
            for (const std::string& line : describe_config(records)) say("  " + line);
        }
        const std::vector<std::string> bindings = describe_bindings(records);
        if (o.list_bindings || !bindings.empty())
            say("kavu-host: " + (bindings.empty() ? std::string("no bindings") : "bindings") + " in " + to_ansi(o.config) +
                (bindings.empty() ? "" : ", in the order the component compares them:"));
        for (const std::string& line : bindings) say("  " + line);
        return exit_ok;
    }
    if (o.list_ports) {
        for (const std::string& line : describe_system_ports()) say(line);
        return exit_ok;
    }

    // Wine does not refuse a second program on the port, so the project's programs refuse each other.
    if (number_of(records, "enabled")) {
        // Tested before the DLL is loaded, so nothing of the component has run yet when the start
        // is refused. A --set enabled=0 in the same command is already in the records and passes
        // by this test.
        const std::string port = text_of(records, "port");
        const std::string holder = kavu_host::port_holder(from_ansi(port));
        if (!holder.empty() && !o.share_port) {
            complain("kavu-host: " + port + " is held by " + holder +
                     " already, and the configuration has Enabled ticked. Windows refuses a second program on a port; "
                     "Wine lets both open it, and the two then split the receiver's bytes. End that program first, "
                     "start with --set enabled=0, or give --share-port to open it anyway");
            return exit_failure;
        }
    }

    const std::string dll_name = to_ansi(o.dll);
    // An empty text means that nothing was found; any other one continues the sentence that begins
    // with the DLL's name.
    const std::string problem = dll_file_problem(o.dll);
    if (!problem.empty()) {
        complain("kavu-host: " + dll_name + " " + problem);
        return exit_no_dll;
    }
    library dll(o.dll);
    if (!dll.get()) {
        complain("kavu-host: cannot load " + dll_name + ": " + failure_text(GetLastError()));
        return exit_no_dll;
    }
    // The export is looked up by this exact name, upper and lower case included. A DLL without it
    // gives null and is refused below.
    const auto get_interface =
        reinterpret_cast<foobar2000_get_interface_t>(reinterpret_cast<void*>(GetProcAddress(dll.get(), "foobar2000_get_interface")));
    if (!get_interface) {
        complain("kavu-host: " + dll_name + " has no export foobar2000_get_interface; it is not a component");
        return exit_no_dll;
    }

    // The component gets a pointer to this object and calls back through it, so it must outlive
    // the objects taken from the component. Those are declared further down and so are destroyed
    // before it.
    host_api api;
    // The volume and the question lines are set before the component sees the interface, so it
    // meets no other values.
    api.playback.set_volume(o.volume_db);
    api.playback.show_questions(o.verbose);
    foobar2000_client* entry = get_interface(&api, dll.get());
    if (!entry) {
        complain("kavu-host: " + dll_name + " answered no entry object");
        return exit_no_dll;
    }
    // The revision is the first thing asked of the entry object. With another revision the
    // remaining methods could not be relied on, so nothing else is called before the comparison.
    const t_uint32 version = entry->client_version();
    if (version != foobar2000_client::client_version_number) {
        complain("kavu-host: " + dll_name + " is built for interface revision " + std::to_string(version) + ", not " +
                 std::to_string(foobar2000_client::client_version_number));
        return exit_no_dll;
    }

    component_services services;
    walk_factories(entry, services);

    // Only complete records, so the component's reading never runs past the end of the stream.
    const bytes stored = serialize_config(records);
    memory_reader reader(stored);
    never_abort abort;
    // The component gets its settings before the services are made available and before on_init,
    // so it starts with them in place.
    entry->read_configuration(&reader, abort);
    if (reader.overrun()) say("kavu-host: the component read past the end of its configuration");

    // A path that does not fit is dropped as in default_dll_path; the component is then given
    // empty texts rather than a cut path.
    wchar_t module_path[MAX_PATH];
    const DWORD path_length = GetModuleFileNameW(dll.get(), module_path, MAX_PATH);
    const std::wstring full_path(module_path, path_length < MAX_PATH ? path_length : 0);
    const std::size_t slash = full_path.find_last_of(L"\\/");
    const std::string path_text = to_ansi(full_path);
    const std::string file_text = to_ansi(slash == std::wstring::npos ? full_path : full_path.substr(slash + 1));
    entry->set_library_path(path_text.c_str(), file_text.c_str());

    say("kavu-host: loaded " + version_text(services.version, &componentversion::get_component_name) + " " +
        version_text(services.version, &componentversion::get_component_version) + " (" +
        version_text(services.version, &componentversion::get_file_name) + ", " +
        (sizeof(void*) == 8 ? "64-bit" : "32-bit") + "), " + std::to_string(services.factories) + " services");

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Must exist before the component starts: a line printed from on_init can already set timers
    // on this window or post to it.
    g_control_window = create_control_window(instance);
    if (!g_control_window) {
        complain("kavu-host: cannot create its control window: " + system_message(GetLastError()));
        return exit_failure;
    }
    // Holds the v3 references behind the plain pointers in the pages. Being declared before prefs,
    // it is destroyed after it, so the window does not outlive the objects it uses.
    std::list<service_ptr_t<service_base>> page_references;
    std::string how_pages_open;
    std::vector<prefs_page> pages = page_tree(services, o.page_v1, page_references, how_pages_open);
    std::size_t first_page = 0;
    // Compared without regard to case. Without --buttons, or when the component has no such page,
    // the first page of the tree is taken.
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (o.buttons_page && lstrcmpiA(pages[i].name.c_str(), "Buttons") == 0) first_page = i;
    if (!how_pages_open.empty()) say(how_pages_open);
    if (pages.size() > 1) say("kavu-host: the component's pages: " + page_names(pages));
    // Takes the pages over, so what needs the list, such as the line with their names, has to come
    // before this.
    prefs_window prefs(instance, std::move(pages), first_page);
    // Filled before the observer is set and on_init is called: the component may open its port
    // there, and the lines it prints lead to current_settings, which needs the entry.
    g_state.opts = &o;
    g_state.api = &api;
    g_state.prefs = &prefs;
    g_state.entry = entry;
    api.console.watch(watch_console, nullptr);

    // The services are declared available before on_init, and unavailable only after on_quit: the
    // component's start and stop code can thus use them both times.
    entry->set_services_available(true);
    for (service_ptr_t<service_base>& s : services.initquits) static_cast<initquit*>(s.get())->on_init();
    say("kavu-host: started");

    if (o.prefs) {
        // A page that cannot be created is reported and the run goes on, since the component works
        // without it.
        if (prefs.open()) {
            say("kavu-host: preferences open");
        } else {
            say("kavu-host: error: the preferences page could not be created (" + prefs.failure() + ")");
        }
    }
    // Installed once the control window is there, as the handler's thread posts to it.
    SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
    if (o.quit_after) SetTimer(g_control_window, quit_timer_id, o.quit_after_ms, nullptr);
    // Started last, so that lines already waiting on standard input find the component running and
    // the preferences open.
    if (!start_command_reader(g_control_window)) say("kavu-host: cannot read commands from standard input");

    message_loop();

    // request_quit has closed the preferences already in the usual case; this covers a loop that
    // ended in another way.
    prefs.close();
    drop_pending_lines();
    // Called before the configuration is taken below, so what the component still changes while
    // stopping is saved too.
    for (service_ptr_t<service_base>& s : services.initquits) static_cast<initquit*>(s.get())->on_quit();
    say("kavu-host: stopped");
    entry->set_services_available(false);
    // From here on the lines of the component are printed but no longer followed, as there is no
    // loop left to serve the timers and messages that watch_console would use.
    api.console.watch(nullptr, nullptr);

    memory_writer writer;
    entry->write_configuration(&writer, abort);
    // Incomplete data would replace a sound file with a damaged one, so nothing is written then.
    if (writer.failed) {
        complain("kavu-host: out of memory while taking the configuration; the config file is left as it was");
        return exit_failure;
    }
    if (!save_records(o.config, writer.data)) return exit_failure;
    say("kavu-host: configuration written to " + to_ansi(o.config));
    // Until this point Ctrl+C does no more than post a message that nobody reads any longer, so it
    // cannot end the process in the middle of writing the file.
    SetConsoleCtrlHandler(console_ctrl_handler, FALSE);
    return exit_ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Lines end in "\n" alone, whatever standard output is.
    _setmode(_fileno(stdout), _O_BINARY);
    // In the default text mode the C library would turn each "\n" into "\r\n" here as well.
    _setmode(_fileno(stderr), _O_BINARY);

    options o;
    switch (parse_options(argc, argv, o)) {
    case parse_result::help:
        // The arguments must keep the order of the three %s in usage.
        std::printf(usage, usage_of_settings().c_str(), usage_of_bindings().c_str(), (commands_text + control_list_text()).c_str());
        std::fflush(stdout);
        return exit_ok;
    case parse_result::error:
        return exit_usage;
    case parse_result::run:
        break;
    }
    return run(o);
}
