// kavu-host.exe, the stand-in for the player, as a user runs it: its command line, its configuration
// file (including damaged ones, which must never reach the component), its commands and its ways of
// ending. No serial line is involved.
#include "host_process.h"
#include "stored_config.h"
#include "support/window_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN64)
#define KAVU_OTHER_BITS "32-bit"
#define KAVU_OWN_BITS "64-bit"
#define KAVU_OWN_BITS_W L"64-bit"
#define KAVU_OTHER_HOST "the 32-bit one, build/kavu-host"
#else
#define KAVU_OTHER_BITS "64-bit"
#define KAVU_OWN_BITS "32-bit"
#define KAVU_OWN_BITS_W L"32-bit"
#define KAVU_OTHER_HOST "the 64-bit one, build/x64/kavu-host"
#endif

namespace {

// kavu-host's preferences window, found by its title among this kavu-host's own windows (tests beside
// this one open theirs, of the same class and title, in the same Wine prefix).
HWND frame_of(const host_process& host, const std::wstring& page_name) {
    const std::wstring title = L"kavu-host (" KAVU_OWN_BITS_W L"): Preferences - " + page_name;
    const std::vector<HWND> found = windows_of_process(nullptr, L"kavuhostprefs", title.c_str(), host.process_id());
    return found.empty() ? nullptr : found.front();
}

using ::testing::Contains;
using ::testing::HasSubstr;

// Starting Wine and the component takes a second or two; a loaded machine may take several.
constexpr unsigned start_timeout_ms = 30000;
constexpr unsigned exit_timeout_ms = 30000;

class kavu_host_cli : public ::testing::Test {
protected:
    std::wstring config() const { return dir.file(L"kavu-host.cfg"); }

    // Runs kavu-host with args and waits for it to end by itself.
    DWORD run_to_end(const std::vector<std::wstring>& args) {
        std::string error;
        EXPECT_TRUE(host.start(args, dir.path(), error)) << error;
        host.close_input();
        DWORD code = 0;
        EXPECT_TRUE(host.wait_exit(exit_timeout_ms, code)) << "kavu-host did not end:\n" << host.transcript();
        return code;
    }

    void start(const std::vector<std::wstring>& args) {
        std::string error;
        ASSERT_TRUE(host.start(args, dir.path(), error)) << error;
        ASSERT_GE(host.wait_for_line("kavu-host: started", start_timeout_ms), 0) << host.transcript();
    }

    void quit_cleanly() {
        ASSERT_TRUE(host.send("quit"));
        DWORD code = 0;
        ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code)) << host.transcript();
        EXPECT_EQ(code, 0u) << host.transcript();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : host.lines()) out.push_back(l.text);
        return out;
    }

    temp_dir dir;
    host_process host;
};

TEST_F(kavu_host_cli, help_describes_the_options_and_exits_zero) {
    EXPECT_EQ(run_to_end({L"--help"}), 0u);
    const std::string all = host.transcript();
    for (const char* option : {"--dll PATH", "--config FILE", "--set NAME=VALUE", "--show-config", "--prefs", "--page v1|v3", "--stay",
                               "--quit-after MS", "--volume DB", "code.COMMAND", "build/kavu-host",
                               "--bind CODE=COMMAND[,repeats]", "--unbind CODE", "--bindings", "--buttons", "play-or-pause", "--ports"})
        EXPECT_THAT(all, HasSubstr(option));
}

// One set of names across the tools: the page's controls for the commands, the commands for the
// codes, and the settings' words, each listed where they are taken.
TEST_F(kavu_host_cli, help_lists_the_names_of_the_controls_the_commands_and_the_settings_words) {
    EXPECT_EQ(run_to_end({L"--help"}), 0u);
    std::string all;
    for (const auto& l : host.lines()) all += l.text + " ";  // the lists may wrap
    for (const char* control :
         {"enabled 1003", "port 1004", "baudrate 1005", "databits 1006", "parity 1007", "stopbits 1008",
          "handshake 1009", "initstring 1010", "dtr 1020", "rts 1021", "codelength 1023", "startupdelay 1024",
          "commanddelay 1025", "learn.play 1011", "learn.pause 1012", "learn.stop 1013", "learn.next 1015",
          "learn.previous 1014", "learn.random 1016", "learn.backward 1027", "learn.forward 1026",
          "learn.volume-up 1017", "learn.volume-down 1018", "learn.mute 1019",
          // The Buttons page's, under a heading of their own.
          "on the kavu page (page kavu):", "on the Buttons page (page buttons):", "bindings 1101", "repeats 1102",
          "remove 1103", "learn-again 1104", "command 1105", "add 1106", "add-repeats 1109"})
        EXPECT_THAT(all, HasSubstr(control));
    EXPECT_THAT(all, HasSubstr("play, pause, stop, next, previous, random, backward, forward,"));
    EXPECT_THAT(all, HasSubstr("volume-up, volume-down, mute"));
    EXPECT_THAT(all, HasSubstr("none (code 0), odd (code 1), even (code 2), mark (code 3), space (code 4)"));
    EXPECT_THAT(all, HasSubstr("1 (code 0), 1.5 (code 1), 2 (code 2)"));
    EXPECT_THAT(all, HasSubstr("none (code 0), hardware (code 1), xonxoff (code 2)"));
    for (const char* command : {"click CONTROL", "set CONTROL VALUE", "select CONTROL N", "text CONTROL TEXT",
                                "check CONTROL", "enabled CONTROL", "settings", "status", "page PAGE", "prefs [PAGE]",
                                "read CONTROL", "  ports  "})
        EXPECT_THAT(all, HasSubstr(command));
}

struct bad_command_line {
    const char* name;
    std::vector<std::wstring> args;
    const char* message;
};

void PrintTo(const bad_command_line& c, std::ostream* os) {
    for (const std::wstring& a : c.args) *os << narrow(a) << ' ';
}

class kavu_host_bad_command_line : public kavu_host_cli, public ::testing::WithParamInterface<bad_command_line> {};

TEST_P(kavu_host_bad_command_line, is_refused_with_a_message_before_anything_is_loaded_or_stored) {
    // A --config of the case's own comes after this one and wins.
    std::vector<std::wstring> args = {L"--config", config()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(run_to_end(args), 2u);
    EXPECT_GE(host.wait_for_prefix(GetParam().message, 0), 0) << host.transcript();
    EXPECT_LT(host.wait_for_prefix("kavu-host: loaded", 0), 0) << host.transcript();
    EXPECT_TRUE(read_file(config()).empty()) << "nothing may be stored from a refused command line";
}

INSTANTIATE_TEST_SUITE_P(
    cases, kavu_host_bad_command_line,
    ::testing::Values(
        bad_command_line{"unknown_option", {L"--bogus"}, "kavu-host: unknown option \"--bogus\""},
        bad_command_line{"unknown_setting", {L"--set", L"nosuch=1"}, "kavu-host: --set: unknown setting \"nosuch\""},
        bad_command_line{"set_without_value", {L"--set", L"baudrate"}, "kavu-host: --set needs NAME=VALUE"},
        bad_command_line{"integer_not_a_number", {L"--set", L"baudrate=fast"}, "kavu-host: --set baudrate: \"fast\" is not a 32-bit decimal integer"},
        bad_command_line{"integer_beyond_32_bits", {L"--set", L"startupdelay=2147483648"}, "kavu-host: --set startupdelay: \"2147483648\" is not a 32-bit"},
        bad_command_line{"boolean_not_a_boolean", {L"--set", L"enabled=maybe"}, "kavu-host: --set enabled: \"maybe\" is not 0/1"},
        bad_command_line{"code_of_nine_bytes", {L"--set", L"code.play=010203040506070809"}, "kavu-host: --set code.play: \"010203040506070809\" is not a code"},
        bad_command_line{"code_not_hex", {L"--set", L"code.play=0G"}, "kavu-host: --set code.play: \"0G\" is not a code"},
        bad_command_line{"code_of_unknown_command", {L"--set", L"code.rewind=01"}, "kavu-host: --set: unknown command \"rewind\""},
        bad_command_line{"quit_after_not_a_number", {L"--quit-after", L"soon"}, "kavu-host: --quit-after needs a number of milliseconds"},
        bad_command_line{"page_of_no_interface", {L"--page", L"v2"}, "kavu-host: --page takes v1 or v3, not \"v2\""},
        bad_command_line{"option_value_missing", {L"--set", L"port=COM2", L"--dll"}, "kavu-host: --dll needs a value"},
        // A value that is an option was forgotten: taken as a value, it would name a file "--show-config".
        bad_command_line{"config_followed_by_an_option", {L"--config", L"--show-config"},
                         "kavu-host: --config needs a value, but \"--show-config\" is an option; give the value right "
                         "after it, e.g. --config kavu-host.cfg"},
        bad_command_line{"dll_followed_by_an_option", {L"--dll", L"--prefs"},
                         "kavu-host: --dll needs a value, but \"--prefs\" is an option"},
        bad_command_line{"set_followed_by_help", {L"--set", L"-h"}, "kavu-host: --set needs a value, but \"-h\" is an option"},
        bad_command_line{"unknown_setting_lists_the_settings", {L"--set", L"speed=9600"},
                         "kavu-host: --set: unknown setting \"speed\"; the settings are enabled, baudrate, initstring, "
                         "port, parity, databits, stopbits, handshake, dtr, rts, codelength, startupdelay, commanddelay, "
                         "code.COMMAND"},
        bad_command_line{"unknown_command_lists_the_commands", {L"--set", L"code.rewind=01"},
                         "kavu-host: --set: unknown command \"rewind\" in code.rewind; the commands are play, pause, "
                         "stop, next, previous, random, backward, forward, volume-up, volume-down, mute"},
        bad_command_line{"unknown_parity_lists_the_parities", {L"--set", L"parity=weird"},
                         "kavu-host: --set parity: unknown value \"weird\"; the values are none (code 0), odd (code 1), "
                         "even (code 2), mark (code 3), space (code 4)"},
        bad_command_line{"unknown_stop_bits_list_the_stop_bits", {L"--set", L"stopbits=1.25"},
                         "kavu-host: --set stopbits: unknown value \"1.25\"; the values are 1 (code 0), 1.5 (code 1), "
                         "2 (code 2)"},
        bad_command_line{"unknown_handshake_lists_the_handshakes", {L"--set", L"handshake=rtscts"},
                         "kavu-host: --set handshake: unknown value \"rtscts\"; the values are none (code 0), "
                         "hardware (code 1), xonxoff (code 2)"},
        bad_command_line{"data_bits_not_a_number_gives_the_range", {L"--set", L"databits=eight"},
                         "kavu-host: --set databits: \"eight\" is not a 32-bit decimal integer (5 to 8)"},
        bad_command_line{"volume_above_full", {L"--volume", L"3"}, "kavu-host: --volume needs a whole number of dB from -100 to 0"},
        // On Windows these names are devices, whatever the extension or folder: the file would be the port.
        bad_command_line{"config_named_like_a_port", {L"--config", L"com5.cfg"},
                         "kavu-host: --config com5.cfg: COM5 is a device name on Windows, so this file name opens the "
                         "device COM5 (whatever the extension and the folder) instead of a file; choose another name, "
                         "e.g. kavu-com5.cfg"},
        bad_command_line{"config_named_like_a_port_in_a_folder", {L"--config", L"Z:\\tmp\\COM1.settings.cfg"},
                         "kavu-host: --config Z:\\tmp\\COM1.settings.cfg: COM1 is a device name on Windows"},
        bad_command_line{"config_named_like_the_null_device", {L"--config", L"nul.txt"},
                         "kavu-host: --config nul.txt: NUL is a device name on Windows"}),
    [](const ::testing::TestParamInfo<bad_command_line>& info) { return std::string(info.param.name); });

TEST_F(kavu_host_cli, a_dll_that_cannot_be_loaded_is_reported_with_a_non_zero_status) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--dll", L"Z:\\nonexistent\\foo_kavu.dll"}), 3u);
    EXPECT_GE(host.wait_for_prefix("kavu-host: cannot load Z:\\nonexistent\\foo_kavu.dll: ", 0), 0) << host.transcript();
    // The system's words, the number and the likely cause.
    EXPECT_THAT(host.transcript(), HasSubstr("(error 126): the file does not exist, or a DLL that it needs is missing"));
}

struct not_a_dll {
    const char* name;
    const wchar_t* path;  // a folder of the test's own when empty
    std::string content;  // written to the file when not empty
    const char* message;  // after "kavu-host: PATH "
};

void PrintTo(const not_a_dll& c, std::ostream* os) { *os << c.name; }

class kavu_host_not_a_dll : public kavu_host_cli, public ::testing::WithParamInterface<not_a_dll> {};

// LoadLibrary says "module not found" for a file that exists but is no DLL of this architecture; the
// file's header says what it is.
TEST_P(kavu_host_not_a_dll, is_named_for_what_it_is) {
    const not_a_dll& c = GetParam();
    std::wstring path = c.path ? std::wstring(c.path) : dir.file(L"given");
    if (!c.content.empty()) {
        ASSERT_TRUE(write_file(path, stored::bytes(c.content.begin(), c.content.end())));
    } else if (!c.path) {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    }
    EXPECT_EQ(run_to_end({L"--config", config(), L"--dll", path}), 3u);
    EXPECT_GE(host.wait_for_prefix("kavu-host: " + narrow(path) + " " + c.message, 0), 0) << host.transcript();
    EXPECT_LT(host.wait_for_prefix("kavu-host: loaded", 0), 0) << host.transcript();
}


// The smallest header that says what a file is: "MZ", the PE header's offset at 0x3c, "PE\0\0", the
// machine and the characteristics.
std::string pe_header(unsigned machine, unsigned characteristics) {
    std::string data(0x80, '\0');
    data[0] = 'M';
    data[1] = 'Z';
    data[0x3c] = 0x40;
    data.replace(0x40, 4, std::string("PE\0\0", 4));
    data[0x44] = static_cast<char>(machine & 0xff);
    data[0x45] = static_cast<char>(machine >> 8);
    data[0x56] = static_cast<char>(characteristics & 0xff);
    data[0x57] = static_cast<char>(characteristics >> 8);
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    cases, kavu_host_not_a_dll,
    ::testing::Values(
        not_a_dll{"a_text_file", nullptr, "root:x:0:0:root:/root:/bin/bash\n",
                  "has no Windows program header, so it is not a DLL; give the component, e.g. --dll "
                  "build/component/foo_kavu.dll"},
        not_a_dll{"a_folder", nullptr, "", "is a folder, not a DLL"},
        not_a_dll{"a_program", L"C:\\windows\\system32\\cmd.exe", "", "is a Windows program, not a DLL"},
#if defined(_WIN64)
        not_a_dll{"a_dll_of_the_other_architecture", nullptr, pe_header(0x14c, 0x2102),
#else
        not_a_dll{"a_dll_of_the_other_architecture", nullptr, pe_header(0x8664, 0x2022),
#endif
                  "is a " KAVU_OTHER_BITS " DLL, and this kavu-host is " KAVU_OWN_BITS ": run it in " KAVU_OTHER_HOST}),
    [](const ::testing::TestParamInfo<not_a_dll>& info) { return std::string(info.param.name); });

// The page's help, from the prompt and from the Help button below the page: the address the page
// itself gives (its help page beside the DLL), handed to the system's browser. The test runners
// keep Wine from starting a browser, so the start is refused here.
TEST_F(kavu_host_cli, help_page_and_the_help_button_open_the_pages_own_help_address) {
    start({L"--config", config(), L"--prefs"});
    ASSERT_GE(host.wait_for_line("kavu-host: preferences open", start_timeout_ms), 0) << host.transcript();
    std::wstring dll = kavu_dll_path();
    for (wchar_t& c : dll)
        if (c == L'\\') c = L'/';
    const std::string address = "file:///" + narrow(dll.substr(0, dll.find_last_of(L'/') + 1)) + "foo_kavu.html";
    const std::string opening = "kavu-host: opening the page's help, " + address + ", in the system's browser";
    int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("help page"));
    from = host.wait_for_line(opening, start_timeout_ms, from);
    EXPECT_GE(from, 0) << host.transcript();
    EXPECT_GE(host.wait_for_line("kavu-host: no browser found; the help page is " + address, start_timeout_ms, from), 0)
        << host.transcript();

    // The window says which build it is, so that an x86 and an x64 one can be told apart.
    // This kavu-host's own: tests that run beside this one open theirs in the same Wine prefix.
    const HWND frame = frame_of(host, L"kavu");
    ASSERT_NE(frame, nullptr) << "no preferences window of this build's title";
    HWND help = nullptr;
    for (HWND child = GetWindow(frame, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t text[16] = {};
        GetWindowTextW(child, text, 16);
        if (std::wstring(text) == L"Help") help = child;
    }
    ASSERT_NE(help, nullptr) << "no Help button beside the page";
    from = static_cast<int>(host.lines().size());
    SendMessageW(help, BM_CLICK, 0, 0);
    EXPECT_GE(host.wait_for_line(opening, start_timeout_ms, from), 0) << host.transcript();
    quit_cleanly();
}

TEST_F(kavu_host_cli, a_dll_without_the_export_is_reported_with_a_non_zero_status) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--dll", L"C:\\windows\\system32\\version.dll"}), 3u);
    EXPECT_GE(host.wait_for_line("kavu-host: C:\\windows\\system32\\version.dll has no export foobar2000_get_interface; "
                                 "it is not a component", 0), 0)
        << host.transcript();
}

// Without --config the file is the build tree's (beside the folder of kavu-host.exe), never one in
// the folder the shell is in, such as the repository's root.
TEST_F(kavu_host_cli, without_config_the_configuration_is_the_build_trees_not_the_working_folders) {
    EXPECT_EQ(run_to_end({L"--show-config"}), 0u) << host.transcript();
    const std::string exe = narrow(kavu_host_exe_path());
    const std::size_t folder = exe.find_last_of("\\/");
    ASSERT_NE(folder, std::string::npos);
    const std::string tree = exe.substr(0, exe.find_last_of("\\/", folder - 1) + 1);
    EXPECT_GE(host.wait_for_line("kavu-host: settings in " + tree + "kavu-host.cfg:", 0), 0) << host.transcript();
    EXPECT_EQ(GetFileAttributesW(dir.file(L"kavu-host.cfg").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(kavu_host_cli, a_delay_beyond_its_bound_is_shown_with_the_bound_in_effect_and_one_within_alone) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", L"startupdelay=2147483647", L"--set", L"commanddelay=10000",
                          L"--show-config"}),
              0u);
    EXPECT_THAT(texts(), Contains("  startupdelay = 2147483647 (10000 in effect)"));
    EXPECT_THAT(texts(), Contains("  commanddelay = 10000"));
}

TEST_F(kavu_host_cli, set_stores_each_settings_stored_form_and_show_config_prints_them) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", L"port=COM7", L"--set", L"startupdelay=-25", L"--set",
                          L"code.mute=A1 B2", L"--set", L"dtr=off", L"--set", L"initstring=", L"--show-config"}),
              0u);
    const auto lines = texts();
    EXPECT_THAT(lines, Contains("  port = \"COM7\""));
    // A delay outside its bounds is shown with what the component waits instead.
    EXPECT_THAT(lines, Contains("  startupdelay = -25 (0 in effect)"));
    EXPECT_THAT(lines, Contains("  code.mute = A1 B2 00 00"));
    EXPECT_THAT(lines, Contains("  code.play = 00 00 00 00 (not learned)"));
    EXPECT_THAT(lines, Contains("  dtr = false"));
    EXPECT_THAT(lines, Contains("  initstring = \"\""));
    EXPECT_THAT(lines, Contains("  baudrate = 9600 (default)"));
    EXPECT_LT(host.wait_for_prefix("kavu-host: loaded", 0), 0) << "--show-config does not load the component";

    bool complete = false;
    const auto records = stored::parse(read_file(config()), &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(records.size(), 5u);
    ASSERT_NE(stored::find(records, stored::port), nullptr);
    EXPECT_EQ(stored::find(records, stored::port)->payload, stored::text("COM7"));
    ASSERT_NE(stored::find(records, stored::startupdelay), nullptr);
    EXPECT_EQ(stored::find(records, stored::startupdelay)->payload, stored::int32(-25));
    ASSERT_NE(stored::find(records, stored::initstring), nullptr);
    EXPECT_TRUE(stored::find(records, stored::initstring)->payload.empty());
    const auto* codes = stored::find(records, stored::codes);
    ASSERT_NE(codes, nullptr);
    ASSERT_EQ(codes->payload.size(), 88u);
    stored::bytes expected(88, 0);
    expected[80] = 0xa1;
    expected[81] = 0xb2;
    EXPECT_EQ(codes->payload, expected);
}

// {CA0E104C-D972-4530-9071-957C2AB5371C} parity, ...1D data bits, ...1E stop bits, ...1F handshake
constexpr GUID parity_guid = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1c}};
constexpr GUID databits_guid = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1d}};
constexpr GUID stopbits_guid = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1e}};
constexpr GUID handshake_guid = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1f}};

struct setting_in_words {
    const char* assignment;
    const GUID* guid;
    std::int32_t code;  // the stored value
    const char* shown;  // the --show-config line
};

void PrintTo(const setting_in_words& c, std::ostream* os) { *os << c.assignment; }

class kavu_host_setting_in_words : public kavu_host_cli, public ::testing::WithParamInterface<setting_in_words> {};

// The stored values are the codes; words and codes are both taken, and shown as words.
TEST_P(kavu_host_setting_in_words, is_stored_as_its_code_and_shown_as_its_word) {
    const setting_in_words& c = GetParam();
    std::string assignment = c.assignment;
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", std::wstring(assignment.begin(), assignment.end()),
                          L"--show-config"}),
              0u);
    EXPECT_THAT(texts(), Contains(std::string("  ") + c.shown)) << host.transcript();
    EXPECT_LT(host.wait_for_prefix("kavu-host: warning", 0), 0) << host.transcript();
    const auto records = stored::parse(read_file(config()));
    ASSERT_NE(stored::find(records, *c.guid), nullptr);
    EXPECT_EQ(stored::find(records, *c.guid)->payload, stored::int32(c.code));
}

INSTANTIATE_TEST_SUITE_P(
    cases, kavu_host_setting_in_words,
    ::testing::Values(setting_in_words{"parity=even", &parity_guid, 2, "parity = even"},
                      setting_in_words{"parity=Odd", &parity_guid, 1, "parity = odd"},
                      setting_in_words{"parity=4", &parity_guid, 4, "parity = space"},
                      setting_in_words{"stopbits=1.5", &stopbits_guid, 1, "stopbits = 1.5"},
                      // The words win over the codes: "1" is one stop bit; code 0 is taken as well.
                      setting_in_words{"stopbits=1", &stopbits_guid, 0, "stopbits = 1"},
                      setting_in_words{"stopbits=0", &stopbits_guid, 0, "stopbits = 1"},
                      setting_in_words{"stopbits=2", &stopbits_guid, 2, "stopbits = 2"},
                      setting_in_words{"handshake=hardware", &handshake_guid, 1, "handshake = hardware"},
                      setting_in_words{"handshake=Xon/Xoff", &handshake_guid, 2, "handshake = xonxoff"},
                      setting_in_words{"flowcontrol=hardware", &handshake_guid, 1, "handshake = hardware"},
                      setting_in_words{"databits=7", &databits_guid, 7, "databits = 7"}),
    [](const ::testing::TestParamInfo<setting_in_words>& info) { return "case" + std::to_string(info.index); });

struct setting_out_of_range {
    const char* assignment;
    const GUID* guid;
    std::int32_t code;
    const char* warning;
    const char* shown;
};

void PrintTo(const setting_out_of_range& c, std::ostream* os) { *os << c.assignment; }

class kavu_host_setting_out_of_range : public kavu_host_cli,
                                       public ::testing::WithParamInterface<setting_out_of_range> {};

// Tests of the component need values the page never stores, so they are kept, with a warning that
// names the valid ones.
TEST_P(kavu_host_setting_out_of_range, is_stored_as_given_with_a_warning_that_lists_the_valid_values) {
    const setting_out_of_range& c = GetParam();
    std::string assignment = c.assignment;
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", std::wstring(assignment.begin(), assignment.end()),
                          L"--show-config"}),
              0u);
    EXPECT_THAT(texts(), Contains(std::string("kavu-host: warning: ") + c.warning)) << host.transcript();
    EXPECT_THAT(texts(), Contains(std::string("  ") + c.shown)) << host.transcript();
    const auto records = stored::parse(read_file(config()));
    ASSERT_NE(stored::find(records, *c.guid), nullptr);
    EXPECT_EQ(stored::find(records, *c.guid)->payload, stored::int32(c.code));
}

INSTANTIATE_TEST_SUITE_P(
    cases, kavu_host_setting_out_of_range,
    ::testing::Values(
        setting_out_of_range{"databits=9", &databits_guid, 9, "--set databits=9 is out of range (5 to 8); stored as given",
                             "databits = 9 (out of range: 5 to 8)"},
        setting_out_of_range{"parity=7", &parity_guid, 7,
                             "--set parity=7 is none of the values the page offers (none (code 0), odd (code 1), even (code 2), "
                             "mark (code 3), space (code 4)); stored as given",
                             "parity = 7 (not one of: none (code 0), odd (code 1), even (code 2), mark (code 3), space "
                             "(code 4))"},
        setting_out_of_range{"stopbits=3", &stopbits_guid, 3,
                             "--set stopbits=3 is none of the values the page offers (1 (code 0), 1.5 (code 1), 2 "
                             "(code 2)); stored as given",
                             "stopbits = 3 (not one of: 1 (code 0), 1.5 (code 1), 2 (code 2))"}),
    [](const ::testing::TestParamInfo<setting_out_of_range>& info) { return "case" + std::to_string(info.index); });

TEST_F(kavu_host_cli, codes_are_named_by_the_shared_command_names_and_their_old_spellings) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", L"code.volume-up=0102", L"--set", L"code.voldown=03",
                          L"--set", L"code.seek_backward=04", L"--set", L"code.Next-Random=05", L"--show-config"}),
              0u);
    const auto lines = texts();
    EXPECT_THAT(lines, Contains("  code.volume-up = 01 02 00 00"));
    EXPECT_THAT(lines, Contains("  code.volume-down = 03 00 00 00"));
    EXPECT_THAT(lines, Contains("  code.backward = 04 00 00 00"));
    EXPECT_THAT(lines, Contains("  code.random = 05 00 00 00"));
    // In the table's slot order: volume up is slot 8, volume down 9, backward 6, random 5.
    const auto records = stored::parse(read_file(config()));
    const auto* codes = stored::find(records, stored::codes);
    ASSERT_NE(codes, nullptr);
    ASSERT_EQ(codes->payload.size(), 88u);
    EXPECT_EQ(codes->payload[64], 0x01);
    EXPECT_EQ(codes->payload[65], 0x02);
    EXPECT_EQ(codes->payload[72], 0x03);
    EXPECT_EQ(codes->payload[48], 0x04);
    EXPECT_EQ(codes->payload[40], 0x05);
}

struct shown_code {
    const wchar_t* codelength;
    const wchar_t* code;
    const char* shown;
};

void PrintTo(const shown_code& c, std::ostream* os) { *os << narrow(c.codelength) << ' ' << narrow(c.code); }

class kavu_host_shown_code : public kavu_host_cli, public ::testing::WithParamInterface<shown_code> {};

// A code is the code length's bytes, shown as the learned line and the README show it; what the slot
// holds beyond them is shown only when it is not zero.
TEST_P(kavu_host_shown_code, is_the_bytes_that_take_part_at_the_code_length) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", GetParam().codelength, L"--set", GetParam().code, L"--show-config"}),
              0u);
    EXPECT_THAT(texts(), Contains(GetParam().shown)) << host.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    cases, kavu_host_shown_code,
    ::testing::Values(
        shown_code{L"codelength=4", L"code.play=20DF01FE", "  code.play = 20 DF 01 FE"},
        shown_code{L"codelength=4", L"code.play=20DF01FE", "  code.stop = 00 00 00 00 (not learned)"},
        shown_code{L"codelength=2", L"code.play=20DF01FE",
                   "  code.play = 20 DF (then 01 FE 00 00 00 00, not compared at code length 2)"},
        shown_code{L"codelength=8", L"code.play=0102", "  code.play = 01 02 00 00 00 00 00 00"},
        shown_code{L"codelength=1", L"code.play=00AA",
                   "  code.play = 00 (not learned; then AA 00 00 00 00 00 00, not compared at code length 1)"},
        // A damaged length is taken as 8, as the component takes it.
        shown_code{L"codelength=0", L"code.play=20DF01FE", "  code.play = 20 DF 01 FE 00 00 00 00"}),
    [](const ::testing::TestParamInfo<shown_code>& info) { return "case" + std::to_string(info.index); });

struct config_name {
    const wchar_t* name;
    bool device;
};

void PrintTo(const config_name& c, std::ostream* os) { *os << narrow(c.name); }

class kavu_host_config_name : public kavu_host_cli, public ::testing::WithParamInterface<config_name> {};

// Only the reserved names themselves are devices; a name that merely contains one is a file.
TEST_P(kavu_host_config_name, is_refused_only_when_windows_takes_it_as_a_device) {
    const std::wstring path = dir.file(GetParam().name);
    EXPECT_EQ(run_to_end({L"--config", path, L"--show-config"}), GetParam().device ? 2u : 0u) << host.transcript();
    EXPECT_EQ(host.wait_for_prefix("kavu-host: --config " + narrow(path) + ": ", 0) >= 0, GetParam().device)
        << host.transcript();
}

INSTANTIATE_TEST_SUITE_P(cases, kavu_host_config_name,
                         ::testing::Values(config_name{L"com5.cfg", true}, config_name{L"LPT1", true},
                                           config_name{L"aux.kavu.cfg", true}, config_name{L"com10.cfg", false},
                                           config_name{L"kavu-com5.cfg", false}, config_name{L"con5.cfg", false}),
                         [](const ::testing::TestParamInfo<config_name>& info) { return "case" + std::to_string(info.index); });

TEST_F(kavu_host_cli, without_a_config_file_the_component_runs_on_defaults_and_writes_its_fourteen_records) {
    EXPECT_EQ(run_to_end({L"--config", config()}), 0u);
    const auto lines = texts();
    EXPECT_THAT(lines, Contains("kavu-host: no config file " + narrow(config()) + " yet; using defaults"));
    // The build's own architecture, so that a 64-bit run says so.
    EXPECT_THAT(lines, Contains("kavu-host: loaded kavu Infrared Remote Control 0.1.2 (foo_kavu.dll, " KAVU_OWN_BITS "), 5 services"));
    EXPECT_THAT(lines, Contains("kavu-host: end of input; quitting"));
    const auto data = read_file(config());
    EXPECT_EQ(data.size(), 409u);
    EXPECT_EQ(stored::parse(data).size(), 14u);
}

struct damaged_file {
    const char* name;
    stored::bytes tail;  // what follows one complete record
};

void PrintTo(const damaged_file& c, std::ostream* os) { *os << c.name; }

class kavu_host_damaged_config : public kavu_host_cli, public ::testing::WithParamInterface<damaged_file> {};

// The component would read a record cut short with an error that must not cross into kavu-host; so
// kavu-host hands it only the complete records.
TEST_P(kavu_host_damaged_config, is_reported_and_only_its_complete_records_reach_the_component) {
    const auto complete = stored::record(stored::startupdelay, stored::int32(77));
    ASSERT_TRUE(write_file(config(), stored::join({complete, GetParam().tail})));

    EXPECT_EQ(run_to_end({L"--config", config()}), 0u) << host.transcript();
    EXPECT_THAT(texts(), Contains("kavu-host: config file " + narrow(config()) + " is damaged at byte 24; using the 1 complete records"))
        << host.transcript();

    // Written back by the component: its stored value and, for the cut record, the default.
    bool whole = false;
    const auto records = stored::parse(read_file(config()), &whole);
    EXPECT_TRUE(whole);
    ASSERT_EQ(records.size(), 14u);
    EXPECT_EQ(stored::find(records, stored::startupdelay)->payload, stored::int32(77));
    EXPECT_EQ(stored::find(records, stored::codes)->payload, stored::bytes(88, 0));
}

stored::bytes first(const stored::bytes& data, std::size_t n) { return stored::bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)); }

const stored::bytes learned_codes = stored::record(stored::codes, stored::bytes(88, 0x5a));

INSTANTIATE_TEST_SUITE_P(cases, kavu_host_damaged_config,
                         ::testing::Values(damaged_file{"cut_in_the_guid", first(learned_codes, 10)},
                                           damaged_file{"cut_in_the_length", first(learned_codes, 18)},
                                           damaged_file{"cut_in_the_payload", first(learned_codes, 20 + 40)}),
                         [](const ::testing::TestParamInfo<damaged_file>& info) { return std::string(info.param.name); });

TEST_F(kavu_host_cli, an_unreadable_config_file_means_defaults_and_a_failed_write_back_a_non_zero_status) {
    // A file that may not be read or replaced: a read-only file in a folder whose entries are locked by
    // an open handle that shares nothing.
    const std::wstring locked = dir.file(L"locked.cfg");
    ASSERT_TRUE(write_file(locked, {}));
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run_to_end({L"--config", locked}), 1u);
    CloseHandle(holder);
    EXPECT_GE(host.wait_for_prefix("kavu-host: cannot read config file " + narrow(locked) + ": ", 0), 0) << host.transcript();
    EXPECT_THAT(host.transcript(), HasSubstr("; using defaults"));
    EXPECT_GE(host.wait_for_prefix("kavu-host: loaded", 0), 0) << "the component still runs, on defaults";
    EXPECT_GE(host.wait_for_prefix("kavu-host: cannot write config file " + narrow(locked), 0), 0) << host.transcript();
}

struct staying_run {
    const char* name;
    const wchar_t* option;
};

void PrintTo(const staying_run& c, std::ostream* os) { *os << c.name; }

class kavu_host_end_of_input : public kavu_host_cli, public ::testing::WithParamInterface<staying_run> {};

// An interactive run whose standard input is /dev/null must not end at once.
TEST_P(kavu_host_end_of_input, does_not_quit_and_quit_after_still_ends_it) {
    constexpr unsigned quit_after_ms = 3000;
    start({L"--config", config(), GetParam().option, L"--quit-after", std::to_wstring(quit_after_ms)});
    const ULONGLONG started = host.lines().back().at_ms;
    host.close_input();
    Sleep(1000);
    EXPECT_TRUE(host.running()) << host.transcript();
    DWORD code = 0;
    ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code));
    EXPECT_EQ(code, 0u) << host.transcript();
    const int up = host.wait_for_line("kavu-host: --quit-after time is up; quitting", 0);
    ASSERT_GE(up, 0) << host.transcript();
    EXPECT_GE(host.lines()[static_cast<std::size_t>(up)].at_ms - started, quit_after_ms - 500);
    EXPECT_LT(host.wait_for_line("kavu-host: end of input; quitting", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, kavu_host_end_of_input,
                         ::testing::Values(staying_run{"stay", L"--stay"}, staying_run{"prefs", L"--prefs"}),
                         [](const ::testing::TestParamInfo<staying_run>& info) { return std::string(info.param.name); });

TEST_F(kavu_host_cli, commands_are_answered_and_unknown_ones_named) {
    start({L"--config", config()});
    const int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("status"));
    EXPECT_GE(host.wait_for_line("kavu-host: status: stopped, position 0.0 s, volume -10.0 dB, mute off", 10000, from), 0);
    ASSERT_TRUE(host.send("rewind"));
    EXPECT_GE(host.wait_for_line("kavu-host: unknown command \"rewind\" (type help)", 10000, from), 0);
    ASSERT_TRUE(host.send("click 1003"));
    EXPECT_GE(host.wait_for_prefix("kavu-host: error: the preferences page is not open", 10000, from), 0);
    quit_cleanly();
}

// The page, created by the component inside kavu-host's window, stores each change at once; the
// configuration written back at the end holds them.
TEST_F(kavu_host_cli, the_preferences_page_is_driven_from_standard_input) {
    start({L"--config", config(), L"--prefs"});
    ASSERT_GE(host.wait_for_line("kavu-host: preferences open", 10000), 0) << host.transcript();
    const struct {
        const char* command;
        const char* answer;
    } steps[] = {
        {"check 1003", "kavu-host: check 1003: unchecked"},
        {"enabled 1004", "kavu-host: enabled 1004: yes"},
        {"select 1007 2", "kavu-host: selected 2 in 1007"},  // "Odd"
        {"select 1007 9", "kavu-host: error: list 1007 has no entry 9; it has 5 entries, from 0"},
        {"text 1024 250", "kavu-host: text of 1024 set"},
        {"click 1020", "kavu-host: clicked 1020"},
        {"check 1020", "kavu-host: check 1020: unchecked"},
        {"click 4242", "kavu-host: error: the kavu page has no control 4242"},
        {"close-prefs", "kavu-host: preferences closed"},
    };
    for (const auto& step : steps) {
        const int from = static_cast<int>(host.lines().size());
        ASSERT_TRUE(host.send(step.command));
        EXPECT_GE(host.wait_for_line(step.answer, 10000, from), 0) << step.command << "\n" << host.transcript();
    }
    quit_cleanly();

    const auto records = stored::parse(read_file(config()));
    ASSERT_EQ(records.size(), 14u);
    EXPECT_EQ(stored::find(records, stored::startupdelay)->payload, stored::int32(250));
    // {CA0E104C-D972-4530-9071-957C2AB5371C}, parity
    constexpr GUID parity = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1c}};
    // {F7047F33-A595-4B15-8AE1-70629E4F9C78}, DTR
    constexpr GUID dtr = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x78}};
    EXPECT_EQ(stored::find(records, parity)->payload, stored::int32(1));
    EXPECT_EQ(stored::find(records, dtr)->payload, stored::bytes{0});
}

// kavu-host opens the page as the player does: through the page interface v3 when the page answers
// it, through the first one with --page v1; the page's reset works on both paths.
struct page_path {
    const char* name;
    std::vector<std::wstring> args;
    const char* opened;       // the line that says which path was taken
    const char* reset_reply;  // kavu-host's answer to reset
    const char* callback;     // the callback's line after the reset; null on the first path
};
void PrintTo(const page_path& p, std::ostream* os) { *os << p.name; }

class kavu_host_page_path : public kavu_host_cli, public ::testing::WithParamInterface<page_path> {};

TEST_P(kavu_host_page_path, opens_the_page_and_resets_it) {
    const page_path& p = GetParam();
    std::vector<std::wstring> args = {L"--config", config(), L"--prefs", L"--set", L"baudrate=19200"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    start(args);
    EXPECT_GE(host.wait_for_line(p.opened, 0), 0) << host.transcript();
    ASSERT_GE(host.wait_for_line("kavu-host: preferences open", 10000), 0) << host.transcript();
    const struct {
        const char* command;
        const char* answer;
    } steps[] = {
        {"set parity odd", "kavu-host: parity set to Odd"},
        {"reset", p.reset_reply},
        {"set dtr off", "kavu-host: dtr off"},
    };
    for (const auto& step : steps) {
        const int from = static_cast<int>(host.lines().size());
        ASSERT_TRUE(host.send(step.command));
        EXPECT_GE(host.wait_for_line(step.answer, 10000, from), 0) << step.command << "\n" << host.transcript();
    }
    if (p.callback) {
        EXPECT_GE(host.wait_for_line(p.callback, 0), 0) << host.transcript();
    }
    quit_cleanly();

    // The reset put back the baud rate and the parity; the change after it stayed.
    const auto records = stored::parse(read_file(config()));
    ASSERT_EQ(records.size(), 14u);
    // {66D9E027-A2BB-4FEB-BF2B-5B726BEDF845}, baud rate; {CA0E104C-D972-4530-9071-957C2AB5371C}, parity
    constexpr GUID baudrate = {0x66d9e027, 0xa2bb, 0x4feb, {0xbf, 0x2b, 0x5b, 0x72, 0x6b, 0xed, 0xf8, 0x45}};
    constexpr GUID parity = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1c}};
    // {F7047F33-A595-4B15-8AE1-70629E4F9C78}, DTR
    constexpr GUID dtr = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x78}};
    EXPECT_EQ(stored::find(records, baudrate)->payload, stored::int32(9600));
    EXPECT_EQ(stored::find(records, parity)->payload, stored::int32(0));
    EXPECT_EQ(stored::find(records, dtr)->payload, stored::bytes{0});
}

INSTANTIATE_TEST_SUITE_P(
    paths, kavu_host_page_path,
    ::testing::Values(page_path{"v3", {}, "kavu-host: the pages answer the page interface v3: they are opened with instantiate",
                                "kavu-host: page reset", "kavu-host: the page's state changed: resettable"},
                      page_path{"v1", {L"--page", L"v1"},
                                "kavu-host: the pages are opened with create (page interface v1, as --page v1 asks)",
                                "kavu-host: page reset and created again, as a 0.9-series player does", nullptr}),
    [](const ::testing::TestParamInfo<page_path>& info) { return std::string(info.param.name); });

// The page's controls by name, and "set" doing what a user does to reach a value; each answer says
// what happened, and each refusal why.
TEST_F(kavu_host_cli, the_page_is_driven_by_control_names_and_set_takes_values_in_words) {
    start({L"--config", config(), L"--prefs", L"--volume", L"-10"});
    ASSERT_GE(host.wait_for_line("kavu-host: preferences open", 10000), 0) << host.transcript();
    const struct {
        const char* command;
        const char* answer;  // the whole line, or its start when it ends in "..."
    } steps[] = {
        {"status", "kavu-host: status: stopped, position 0.0 s, volume -10.0 dB, mute off"},
        {"check enabled", "kavu-host: check enabled: unchecked"},
        {"enabled learn.play", "kavu-host: enabled learn.play: no"},
        {"set parity even", "kavu-host: parity set to Even"},
        {"set stopbits 1.5", "kavu-host: stopbits set to 1.5"},
        {"set handshake xon/xoff", "kavu-host: handshake set to Xon / Xoff"},
        {"set codelength 2", "kavu-host: codelength set to 2 bytes"},
        {"set baudrate 19200", "kavu-host: baudrate set to 19200"},
        {"set databits 7", "kavu-host: databits set to 7"},
        {"set startupdelay 120", "kavu-host: startupdelay set to \"120\""},
        {"set rts off", "kavu-host: rts off"},
        {"set rts off", "kavu-host: rts off (it was already)"},
        {"set parity weird", "kavu-host: error: the parity list has no entry \"weird\"; its entries are None, Even, Odd, Mark, Space"},
        // A port the list does not offer is typed into its field, as a user types it.
        {"set port COM7", "kavu-host: port set to COM7 (typed: the list does not offer it)"},
        {"set dtr maybe", "kavu-host: error: dtr is a check box: set it on or off, not \"maybe\""},
        // One line each: what was wrong and what would work.
        {"click bogus", "kavu-host: error: the pages have no control named \"bogus\"; the controls are enabled, port, "
                        "baudrate, databits, parity, stopbits, handshake, initstring, dtr, rts, codelength, "
                        "startupdelay, commanddelay, learn.play, learn.pause, learn.stop, learn.next, learn.previous, "
                        "learn.random, learn.backward, learn.forward, learn.volume-up, learn.volume-down, learn.mute, "
                        "bindings, repeats, remove, learn-again, command, add, message, arrival, add-repeats, "
                        "receiver.ports, receiver.find, receiver.use, receiver.status, receiver.identity, "
                        "receiver.follow, receiver.forget (help gives their ids and pages)"},
        {"set parity=odd", "kavu-host: parity set to Odd"},
        {"set parity=even", "kavu-host: parity set to Even"},
        {"set code.play=20DF01FE", "kavu-host: error: the page has no control code.play: learn a code with click "
                                   "learn.COMMAND and then the remote's button, or store one before the start with "
                                   "--set code.play=20DF01FE"},
        {"drop parity", "kavu-host: parity list open (5 entries)"},
        {"drop parity off", "kavu-host: parity list closed"},
        {"drop startupdelay", "kavu-host: error: startupdelay is no list; the lists are port, baudrate, databits, "
                              "parity, stopbits, handshake and codelength"},
        {"drop parity wide", "kavu-host: error: drop takes a list and on or off, not \"wide\""},
        {"set learn.play on", "kavu-host: error: learn.play is disabled on the page now (the learn buttons work only "
                              "while Enabled is on, and one at a time while learning)"},
        {"set enabled on", "kavu-host: enabled on"},
        {"set parity odd", "kavu-host: error: parity is disabled on the page now (the port settings can be changed "
                           "only while Enabled is off: set enabled off)"},
        // As for a user, a disabled control takes no click.
        {"click dtr", "kavu-host: error: dtr is disabled on the page now (the port settings can be changed only "
                      "while Enabled is off: set enabled off)"},
        {"check dtr", "kavu-host: check dtr: checked"},
        {"select parity 7", "kavu-host: error: list parity has no entry 7; it has 5 entries, from 0"},
    };
    for (const auto& step : steps) {
        const int from = static_cast<int>(host.lines().size());
        ASSERT_TRUE(host.send(step.command));
        const std::string answer = step.answer;
        const bool prefix = answer.size() > 3 && answer.compare(answer.size() - 3, 3, "...") == 0;
        const int found = prefix ? host.wait_for_prefix(answer.substr(0, answer.size() - 3), 10000, from)
                                 : host.wait_for_line(answer, 10000, from);
        EXPECT_GE(found, 0) << step.command << "\n" << host.transcript();
    }

    int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("settings"));
    ASSERT_GE(host.wait_for_line("kavu-host: settings now:", 10000, from), 0) << host.transcript();
    for (const char* line : {"  enabled = true", "  parity = even", "  stopbits = 1.5", "  handshake = xonxoff",
                             "  codelength = 2", "  baudrate = 19200", "  databits = 7", "  startupdelay = 120",
                             "  rts = false", "  dtr = true", "  port = \"COM7\""})
        EXPECT_GE(host.wait_for_line(line, 10000, from), 0) << line << "\n" << host.transcript();
    quit_cleanly();

    const auto records = stored::parse(read_file(config()));
    ASSERT_EQ(records.size(), 14u);
    EXPECT_EQ(stored::find(records, parity_guid)->payload, stored::int32(2));
    EXPECT_EQ(stored::find(records, stopbits_guid)->payload, stored::int32(1));
    EXPECT_EQ(stored::find(records, handshake_guid)->payload, stored::int32(2));
    EXPECT_EQ(stored::find(records, databits_guid)->payload, stored::int32(7));
}

}  // namespace

namespace {

// --bind, --unbind and --bindings work on the file as the Buttons page would leave it, and the
// component takes what they wrote: it writes the record back byte for byte.
TEST_F(kavu_host_cli, bindings_are_added_listed_and_removed_and_the_component_keeps_them) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--bind", L"20DF02FD=menu.play-or-pause", L"--bind",
                          L"20DF0AF5=menu.volume-up,repeats", L"--bind", L"11223344=mute", L"--bind",
                          L"55667788={c3378028-165f-4374-966c-2fa2e0fcd3a8}", L"--bindings"}),
              0u);
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "kavu-host: no config file " + narrow(config()) + " yet; using defaults",
                           "kavu-host: bindings in " + narrow(config()) + ", in the order the component compares them:",
                           "  bind 20 DF 02 FD -> menu.play-or-pause (Playback / Play or pause)",
                           "  bind 20 DF 0A F5 -> menu.volume-up (Playback / Volume up), repeats while held",
                           "  bind 11 22 33 44 -> mute (one of the eleven)",
                           "  bind 55 66 77 88 -> menu.stop (Playback / Stop)",
                       }));
    const auto first = stored::parse(read_file(config()));
    const auto* record = stored::find(first, stored::bindings);
    ASSERT_NE(record, nullptr);
    const stored::bytes payload = record->payload;
    EXPECT_EQ(payload.size(), 8u + 4 * 28);

    // The component reads the record and writes it back unchanged, after the fourteen.
    EXPECT_EQ(run_to_end({L"--config", config()}), 0u);
    const auto records = stored::parse(read_file(config()));
    ASSERT_EQ(records.size(), 15u) << host.transcript();
    EXPECT_EQ(std::memcmp(&records.back().guid, &stored::bindings, sizeof(GUID)), 0) << "the record comes last";
    EXPECT_EQ(records.back().payload, payload);

    std::size_t from = texts().size();
    EXPECT_EQ(run_to_end({L"--config", config(), L"--unbind", L"20 DF 0A F5", L"--unbind", L"11223344", L"--bindings"}), 0u);
    const std::vector<std::string> all = texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()), (std::vector<std::string>{
                           "kavu-host: bindings in " + narrow(config()) + ", in the order the component compares them:",
                           "  bind 20 DF 02 FD -> menu.play-or-pause (Playback / Play or pause)",
                           "  bind 55 66 77 88 -> menu.stop (Playback / Stop)",
                       }));
    EXPECT_EQ(run_to_end({L"--config", config(), L"--unbind", L"20DF02FD", L"--unbind", L"55667788", L"--bindings"}), 0u);
    EXPECT_THAT(texts(), Contains("kavu-host: no bindings in " + narrow(config())));
    EXPECT_EQ(stored::find(stored::parse(read_file(config())), stored::bindings), nullptr)
        << "the record stays without a binding";
}

struct bad_binding {
    const char* name;
    std::vector<std::wstring> args;
    const char* says;
};
void PrintTo(const bad_binding& b, std::ostream* out) { *out << b.name; }

class kavu_host_bad_binding : public kavu_host_cli, public ::testing::WithParamInterface<bad_binding> {};

TEST_P(kavu_host_bad_binding, is_refused_with_a_clear_word_and_the_file_is_left_as_it_was) {
    const bad_binding& b = GetParam();
    ASSERT_EQ(run_to_end({L"--config", config(), L"--bind", L"20DF02FD=menu.play-or-pause"}), 0u);
    const auto before = read_file(config());
    std::vector<std::wstring> args = {L"--config", config()};
    args.insert(args.end(), b.args.begin(), b.args.end());
    EXPECT_EQ(run_to_end(args), 2u);
    EXPECT_THAT(host.transcript(), HasSubstr(b.says));
    EXPECT_EQ(read_file(config()), before);
}

const bad_binding bad_bindings[] = {
    {"no_command", {L"--bind", L"20DF02FD"}, "--bind takes CODE=COMMAND"},
    {"unknown_command", {L"--bind", L"11223344=menu.shuffle"}, "\"menu.shuffle\" is no command"},
    {"short_code", {L"--bind", L"112233=play"}, "is not a code of 4 hex bytes (the configured code length)"},
    {"zero_code", {L"--bind", L"00000000=play"}, "a code of zeros cannot be told from no code"},
    {"bound_already", {L"--bind", L"20DF02FD=stop"}, "20 DF 02 FD is bound to menu.play-or-pause"},
    {"code_of_one_of_the_eleven", {L"--set", L"code.mute=11223344", L"--bind", L"11223344=menu.stop"},
     "11 22 33 44 is the code of mute (one of the eleven) already"},
    {"repeats_on_the_eleven", {L"--bind", L"11223344=play,repeats"}, "\",repeats\" is for menu commands"},
    {"bad_guid", {L"--bind", L"11223344={C3378028-165F-4374-966C}"}, "is no command"},
    {"unbind_unknown", {L"--unbind", L"11223344"}, "no binding has the code 11 22 33 44"},
    // The reverse of code_of_one_of_the_eleven: the eleven come first, so the binding would never fire.
    {"code_of_the_eleven_that_a_binding_holds", {L"--set", L"code.play=20DF02FD"},
     "kavu-host: --set code.play=20DF02FD: 20 DF 02 FD is bound to menu.play-or-pause (Playback / Play or pause) "
     "already; one of the eleven comes first, so that binding would never fire again. Remove it first (--unbind "
     "20DF02FD) or choose another code"},
    {"code_of_the_eleven_held_at_the_code_length", {L"--set", L"codelength=2", L"--set", L"code.stop=20DF"},
     "20 DF is bound to menu.play-or-pause"},
};
INSTANTIATE_TEST_SUITE_P(refused, kavu_host_bad_binding, ::testing::ValuesIn(bad_bindings),
                         [](const ::testing::TestParamInfo<bad_binding>& info) { return std::string(info.param.name); });

// A binding removed in the same run leaves its code free for one of the eleven.
TEST_F(kavu_host_cli, a_code_unbound_in_the_same_run_may_go_to_one_of_the_eleven) {
    ASSERT_EQ(run_to_end({L"--config", config(), L"--bind", L"20DF02FD=menu.play-or-pause"}), 0u);
    EXPECT_EQ(run_to_end({L"--config", config(), L"--unbind", L"20DF02FD", L"--set", L"code.play=20DF02FD", L"--show-config"}),
              0u)
        << host.transcript();
    EXPECT_THAT(texts(), Contains("  code.play = 20 DF 02 FD"));
}

// --show-config names the bindings' record and lists what it holds; a port shows as it was typed.
TEST_F(kavu_host_cli, show_config_names_the_bindings_record_and_shows_a_port_as_typed) {
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", L"port=\\\\.\\COM2", L"--bind", L"20DF02FD=menu.play-or-pause",
                          L"--show-config"}),
              0u);
    EXPECT_THAT(texts(), Contains("  port = \"\\\\.\\COM2\""));
    EXPECT_THAT(texts(), Contains("  bindings = the Buttons page's record {61C58C9C-7407-464D-A2C3-E96251B7774A} of 36 bytes"));
    EXPECT_THAT(texts(), Contains("  bind 20 DF 02 FD -> menu.play-or-pause (Playback / Play or pause)"));
    for (const std::string& line : texts()) EXPECT_THAT(line, ::testing::Not(HasSubstr("unknown record")));

    // The running component's settings show them too.
    host_process running;
    std::string error;
    ASSERT_TRUE(running.start({L"--config", config(), L"--stay"}, dir.path(), error)) << error;
    ASSERT_GE(running.wait_for_line("kavu-host: started", start_timeout_ms), 0) << running.transcript();
    ASSERT_TRUE(running.send("settings"));
    EXPECT_GE(running.wait_for_line("kavu-host: bindings now, in the order the component compares them:", 10000), 0)
        << running.transcript();
    EXPECT_GE(running.wait_for_line("  bind 20 DF 02 FD -> menu.play-or-pause (Playback / Play or pause)", 10000), 0)
        << running.transcript();
    ASSERT_TRUE(running.send("quit"));
    DWORD code = 0;
    EXPECT_TRUE(running.wait_exit(exit_timeout_ms, code));
}

TEST_F(kavu_host_cli, a_folder_as_the_config_file_is_refused) {
    EXPECT_EQ(run_to_end({L"--config", dir.path(), L"--show-config"}), 2u);
    EXPECT_GE(host.wait_for_line("kavu-host: --config " + narrow(dir.path()) + " is a folder; give a file, e.g. --config " +
                                     narrow(dir.path()) + "\\kavu-host.cfg",
                                 0),
              0)
        << host.transcript();
}

// Typed at a prompt (the launcher on a terminal says so), changes of the file alone are made and
// said, and kavu-host ends without starting the component; through a pipe commands may follow, so
// it runs on as before.
TEST_F(kavu_host_cli, changes_of_the_file_typed_at_a_prompt_are_made_said_and_done) {
    ASSERT_EQ(run_to_end({L"--config", config(), L"--bind", L"11223344=menu.stop"}), 0u);
    SetEnvironmentVariableW(L"KAVU_PROMPT", L"1");
    const DWORD code = run_to_end({L"--config", config(), L"--set", L"port=COM20", L"--unbind", L"11223344", L"--bind",
                                   L"20DF02FD=menu.play-or-pause"});
    SetEnvironmentVariableW(L"KAVU_PROMPT", nullptr);
    EXPECT_EQ(code, 0u);
    const std::vector<std::string> all = texts();
    const auto first = std::find(all.begin(), all.end(), "kavu-host: set port = \"COM20\"");
    ASSERT_NE(first, all.end()) << host.transcript();
    EXPECT_EQ(std::vector<std::string>(first, all.end()),
              (std::vector<std::string>{
                  "kavu-host: set port = \"COM20\"",
                  "kavu-host: unbound 11223344 (it gave menu.stop (Playback / Stop))",
                  "kavu-host: bound 20DF02FD=menu.play-or-pause",
                  "kavu-host: written to " + narrow(config()) +
                      "; the component was not started (add --prefs, or --stay to type commands)",
              }));
    const auto records = stored::parse(read_file(config()));
    ASSERT_NE(stored::find(records, stored::port), nullptr);
    EXPECT_EQ(stored::find(records, stored::port)->payload, stored::text("COM20"));
}

TEST_F(kavu_host_cli, a_damaged_record_is_shown_as_such_and_never_bound_over) {
    // Version 1, a count of 2 over one binding's bytes.
    stored::bytes payload = {1, 0, 0, 0, 2, 0, 0, 0};
    payload.resize(8 + 28, 0x11);
    ASSERT_TRUE(write_file(config(), stored::join({stored::record(stored::startupdelay, stored::int32(0)),
                                                   stored::record(stored::bindings, payload)})));
    const auto before = read_file(config());
    EXPECT_EQ(run_to_end({L"--config", config(), L"--bindings"}), 0u);
    EXPECT_THAT(texts(), Contains("  the bindings' record (36 bytes) is damaged or another version's: the component uses "
                                  "no binding and keeps the record as it is until the buttons are changed"));
    EXPECT_EQ(run_to_end({L"--config", config(), L"--bind", L"20DF02FD=play"}), 2u);
    EXPECT_THAT(host.transcript(), HasSubstr("the bindings' record in the file is damaged"));
    EXPECT_EQ(read_file(config()), before);

    // kavu-host's own write and the component's save both keep the record as it is, after the fourteen.
    EXPECT_EQ(run_to_end({L"--config", config(), L"--set", L"startupdelay=7"}), 0u);
    const auto set_records = stored::parse(read_file(config()));
    const auto* after_set = stored::find(set_records, stored::bindings);
    ASSERT_NE(after_set, nullptr);
    EXPECT_EQ(after_set->payload, payload);
    EXPECT_EQ(run_to_end({L"--config", config()}), 0u);
    EXPECT_THAT(host.transcript(), HasSubstr("foo_kavu: the stored buttons could not be read; none are used, and they are "
                                             "kept as they are until the buttons are changed"));
    const auto records = stored::parse(read_file(config()));
    ASSERT_EQ(records.size(), 15u) << host.transcript();
    EXPECT_EQ(std::memcmp(&records.back().guid, &stored::bindings, sizeof(GUID)), 0) << "the record comes last";
    EXPECT_EQ(records.back().payload, payload);
}

TEST_F(kavu_host_cli, a_65th_binding_is_refused) {
    std::vector<std::wstring> args = {L"--config", config()};
    for (int i = 0; i < 64; ++i) {
        wchar_t text[32];
        swprintf(text, 32, L"7011%02X22=menu.stop", i);
        args.push_back(L"--bind");
        args.push_back(text);
    }
    ASSERT_EQ(run_to_end(args), 0u) << host.transcript();
    EXPECT_EQ(run_to_end({L"--config", config(), L"--bind", L"11223344=stop"}), 2u);
    EXPECT_THAT(host.transcript(), HasSubstr("64 bindings at most"));
}

}  // namespace

namespace {

// The frame's children that are a page holding the control `id`.
std::vector<HWND> pages_holding(HWND frame, int id) {
    std::vector<HWND> out;
    for (HWND child = GetWindow(frame, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgItem(child, id)) out.push_back(child);
    return out;
}

HWND child_of_class(HWND frame, const wchar_t* name) {
    for (HWND child = GetWindow(frame, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t class_name[32] = L"";
        GetClassNameW(child, class_name, 32);
        if (lstrcmpiW(class_name, name) == 0) return child;
    }
    return nullptr;
}

std::wstring list_entry(HWND list, int index) {
    wchar_t text[64] = L"";
    if (SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0) >= 64) return L"(too long)";
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

constexpr int kavu_enabled_id = 1003;     // a control of the kavu page only
constexpr int buttons_bindings_id = 1101; // a control of the Buttons page only

struct switching_path {
    const char* name;
    std::vector<std::wstring> args;
    const char* kavu_closed;     // the line when the kavu page goes
    const char* buttons_closed;  // the line when the Buttons page goes
};
void PrintTo(const switching_path& p, std::ostream* os) { *os << p.name; }

class kavu_host_page_switch : public kavu_host_cli, public ::testing::WithParamInterface<switching_path> {};

// As the player's preferences: the component's pages listed beside one frame, the Buttons page under
// kavu; a choice of the other page destroys the open one (its window, then its instance) and creates
// the other in the same frame, whether the choice comes from the list or from the page command.
TEST_P(kavu_host_page_switch, destroys_the_open_page_and_creates_the_other_in_the_same_frame) {
    const switching_path& p = GetParam();
    std::vector<std::wstring> args = {L"--config", config(), L"--prefs"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    start(args);
    ASSERT_GE(host.wait_for_line("kavu-host: preferences open", start_timeout_ms), 0) << host.transcript();
    EXPECT_GE(host.wait_for_line("kavu-host: the component's pages: kavu, Buttons (under kavu), Receiver (under kavu)", 0), 0)
        << host.transcript();
    HWND frame = frame_of(host, L"kavu");
    ASSERT_NE(frame, nullptr) << "no preferences window on the kavu page";
    HWND list = child_of_class(frame, L"ListBox");
    ASSERT_NE(list, nullptr) << "no list of the pages beside the page";
    ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(list_entry(list, 0), L"kavu");
    EXPECT_EQ(list_entry(list, 1), L"    Buttons") << "Buttons is listed under kavu";
    EXPECT_EQ(list_entry(list, 2), L"    Receiver") << "Receiver is listed under kavu, after Buttons";
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
    const std::vector<HWND> kavu_pages = pages_holding(frame, kavu_enabled_id);
    ASSERT_EQ(kavu_pages.size(), 1u);
    EXPECT_TRUE(pages_holding(frame, buttons_bindings_id).empty());

    int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("page buttons"));
    EXPECT_GE(host.wait_for_line(p.kavu_closed, start_timeout_ms, from), 0) << host.transcript();
    ASSERT_GE(host.wait_for_line("kavu-host: page Buttons open", start_timeout_ms, from), 0) << host.transcript();
    EXPECT_FALSE(IsWindow(kavu_pages[0])) << "the kavu page's window outlived the switch";
    EXPECT_TRUE(pages_holding(frame, kavu_enabled_id).empty());
    const std::vector<HWND> buttons_pages = pages_holding(frame, buttons_bindings_id);
    ASSERT_EQ(buttons_pages.size(), 1u);
    EXPECT_TRUE(IsWindowVisible(buttons_pages[0]));
    EXPECT_EQ(frame_of(host, L"Buttons"), frame) << "the same frame, titled by the open page";
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);

    // A click on kavu in the list, as a user makes it.
    from = static_cast<int>(host.lines().size());
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    SendMessageW(frame, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    EXPECT_GE(host.wait_for_line(p.buttons_closed, start_timeout_ms, from), 0) << host.transcript();
    ASSERT_GE(host.wait_for_line("kavu-host: page kavu open", start_timeout_ms, from), 0) << host.transcript();
    EXPECT_FALSE(IsWindow(buttons_pages[0]));
    EXPECT_TRUE(pages_holding(frame, buttons_bindings_id).empty());
    EXPECT_EQ(pages_holding(frame, kavu_enabled_id).size(), 1u);
    EXPECT_EQ(frame_of(host, L"kavu"), frame);
    quit_cleanly();
}

INSTANTIATE_TEST_SUITE_P(
    paths, kavu_host_page_switch,
    ::testing::Values(switching_path{"v3", {},
                                     "kavu-host: page kavu closed: its window destroyed, then its instance (released, none left)",
                                     "kavu-host: page Buttons closed: its window destroyed, then its instance (released, none "
                                     "left)"},
                      switching_path{"v1", {L"--page", L"v1"}, "kavu-host: page kavu closed: its window destroyed",
                                     "kavu-host: page Buttons closed: its window destroyed"}),
    [](const ::testing::TestParamInfo<switching_path>& info) { return std::string(info.param.name); });

// Every control of every page by its name: a control of the page that is not open opens its page
// first and says so.
TEST_F(kavu_host_cli, each_pages_controls_are_reached_by_name_from_either_page) {
    start({L"--config", config(), L"--buttons"});
    ASSERT_GE(host.wait_for_line("kavu-host: preferences open", start_timeout_ms), 0) << host.transcript();
    EXPECT_NE(frame_of(host, L"Buttons"), nullptr) << "--buttons alone opens the preferences on the Buttons page";
    const struct {
        const char* command;
        const char* answer;
    } steps[] = {
        {"enabled bindings", "kavu-host: enabled bindings: yes"},
        {"enabled command", "kavu-host: enabled command: yes"},
        {"enabled add", "kavu-host: enabled add: yes"},
        // No binding yet, so no row is selected.
        {"enabled remove", "kavu-host: enabled remove: no"},
        {"enabled learn-again", "kavu-host: enabled learn-again: no"},
        {"check repeats", "kavu-host: check repeats: unchecked"},
        {"read bindings", "kavu-host: read bindings: 0 rows"},
        {"click remove", "kavu-host: error: remove is disabled on the page now (while the page learns a button, only "
                         "Cancel and what it learns for work; Remove, Learn again and the row's Repeats need a "
                         "selected row (select bindings N))"},
        // The kavu page's control while the Buttons page is open: that page is opened for it.
        {"click enabled", "kavu-host: enabled is on the kavu page; opening it (as a click on kavu in the list beside the "
                          "page does)"},
        {"check enabled", "kavu-host: check enabled: checked"},
        {"click repeats", "kavu-host: repeats is on the Buttons page; opening it (as a click on Buttons in the list "
                          "beside the page does)"},
        // With no row, the row's Repeats is disabled; the one beside Add is the new binding's.
        {"check repeats", "kavu-host: check repeats: unchecked"},
        {"set command Playback / Play or pause", "kavu-host: command set to Playback / Play or pause"},
        {"click add-repeats", "kavu-host: clicked add-repeats"},
        {"check add-repeats", "kavu-host: check add-repeats: checked"},
        {"check repeats", "kavu-host: check repeats: unchecked"},
        {"prefs kavu", "kavu-host: page kavu open"},
        {"prefs kavu", "kavu-host: page kavu is open"},
        {"page nosuch", "kavu-host: error: the component has no page \"nosuch\"; its pages are kavu, Buttons (under kavu), "
                        "Receiver (under kavu)"},
        {"close-prefs", "kavu-host: preferences closed"},
        {"prefs buttons", "kavu-host: preferences open"},
    };
    for (const auto& step : steps) {
        const int from = static_cast<int>(host.lines().size());
        ASSERT_TRUE(host.send(step.command));
        EXPECT_GE(host.wait_for_line(step.answer, 10000, from), 0) << step.command << "\n" << host.transcript();
    }
    EXPECT_NE(frame_of(host, L"Buttons"), nullptr) << "prefs buttons opens the preferences on the Buttons page";
    quit_cleanly();
}

}  // namespace
