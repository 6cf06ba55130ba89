// kavu-monitor.exe against the simulated receiver (run by tests/with-sim): what it sends to the
// receiver, how it shows what comes back, and how it explains what goes wrong.
#include "monitor_process.h"
#include "tests/support/sim_client.h"
#include "tools/kavu-host/bindings_file.h"
#include "tools/kavu-host/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cwctype>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Starting a Wine process takes a second or two, on a loaded machine several.
constexpr unsigned start_timeout_ms = 30000;
constexpr unsigned exit_timeout_ms = 30000;
// How long each monitor listens (--duration, counted from the init string): every test sends what it
// sends within the first few hundred milliseconds of it.
constexpr wchar_t listen_ms[] = L"2500";
// What a monitor that is not meant to send anything would have sent by then.
constexpr unsigned quiet_ms = 300;

constexpr DWORD exit_ok = 0, exit_no_port = 1, exit_usage = 2, exit_step_failed = 3;

using bytes = sim_client::bytes;

bytes from_hex(const std::string& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct shown_code {
    std::string text;  // the hex bytes, then two spaces and the note when there is one
    std::vector<int> gaps_ms;
};

// The code lines of the output: "20 DF 01 FE   +812 +1 +1 +1 ms  note".
std::vector<shown_code> code_lines(const std::string& output) {
    static const std::regex line(R"(^((?:[0-9A-F]{2} )*[0-9A-F]{2}) +((?:\+\d+ )+)ms(?:  (.*))?\r?$)");
    std::vector<shown_code> found;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::smatch m;
        const std::string text = output.substr(at, end - at);
        if (std::regex_match(text, m, line)) {
            shown_code code{m[1].str() + (m[3].matched ? "  " + m[3].str() : ""), {}};
            std::size_t pos = 0;
            const std::string gaps = m[2].str();
            while ((pos = gaps.find('+', pos)) != std::string::npos)
                code.gaps_ms.push_back(std::stoi(gaps.substr(++pos)));
            found.push_back(code);
        }
        at = end + 1;
    }
    return found;
}

std::vector<std::string> texts(const std::vector<shown_code>& codes) {
    std::vector<std::string> out;
    for (const shown_code& c : codes) out.push_back(c.text);
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

const char ok_line[] = "4F 4B  \"OK\" reply";

class kavu_monitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << sim.error();
        ASSERT_FALSE(com.empty()) << "KAVU_SIM_COM is not set (run the test through tests/with-sim)";
        // Bytes an earlier test left in the pseudo-terminal would look like the receiver's.
        ASSERT_TRUE(sim.flush());
        ASSERT_TRUE(sim.clear());
    }
    void TearDown() override {
        if (!config_path.empty()) DeleteFileW(config_path.c_str());
    }

    void start(const std::vector<std::wstring>& args, bool own_console = false) {
        std::string error;
        ASSERT_TRUE(monitor.start(args, error, own_console)) << error;
    }

    // The usual run: the simulated port, no startup delay, a bounded time.
    void start_listening(std::vector<std::wstring> args) {
        args.insert(args.begin(), {L"--port", com, L"--startupdelay", L"0", L"--duration", listen_ms});
        start(args);
    }

    DWORD finish() {
        DWORD code = 0;
        EXPECT_TRUE(monitor.wait_exit(exit_timeout_ms, code)) << "kavu-monitor did not end:\n" << monitor.output();
        return code;
    }

    // A kavu-host config file with these NAME=VALUE settings and CODE=COMMAND bindings.
    std::wstring write_config(const std::vector<std::string>& assignments, const std::vector<std::string>& binds = {}) {
        std::vector<kavu_host::config_record> records;
        for (const std::string& a : assignments) {
            std::string error;
            EXPECT_TRUE(kavu_host::apply_setting(records, a, error)) << error;
        }
        for (const std::string& b : binds) {
            std::string error;
            EXPECT_TRUE(kavu_host::add_binding(records, b, error)) << error;
        }
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        config_path = std::wstring(base) + L"kavu-monitor-test-" + std::to_wstring(GetCurrentProcessId()) + L".cfg";
        unsigned long error = 0;
        EXPECT_TRUE(kavu_host::write_whole_file(config_path, kavu_host::serialize_config(records), error)) << error;
        return config_path;
    }

    std::string port_setting() const { return "port=" + narrow(com); }

    sim_client sim;
    monitor_process monitor;
    const std::wstring com = sim_client::com_name();
    std::wstring config_path;
};

TEST_F(kavu_monitor, sends_exactly_the_init_string_and_shows_the_ok_reply_as_such) {
    start_listening({});
    EXPECT_EQ(finish(), exit_ok) << monitor.output();

    // Read after the monitor ended: nothing came after the two bytes, no terminator, no line end.
    EXPECT_EQ(to_hex(sim.received(3, quiet_ms)), "4952");
    EXPECT_THAT(texts(code_lines(monitor.output())), ElementsAre(ok_line)) << monitor.output();
    EXPECT_THAT(monitor.output(), Not(HasSubstr("no \"OK\" reply"))) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr("kavu-monitor: 2 bytes in 1 line; closing " + narrow(com))) << monitor.output();
}

TEST_F(kavu_monitor, waits_the_startup_delay_before_the_init_string) {
    // The delay can only grow on a loaded machine, so a window well inside it is safe.
    start({L"--port", com, L"--startupdelay", L"2000", L"--duration", L"200"});
    ASSERT_TRUE(monitor.wait_for_output("opened " + narrow(com), start_timeout_ms)) << monitor.output();
    EXPECT_EQ(to_hex(sim.received(1, 1000)), "") << "the init string came before the startup delay had passed";
    EXPECT_EQ(to_hex(sim.received(2, 5000)), "4952");
    EXPECT_EQ(finish(), exit_ok) << monitor.output();
}

struct grouping_case {
    const char* name;
    std::vector<std::wstring> args;
    // Each piece is written byte by byte, gap_ms apart; then the test waits pause_ms.
    struct piece {
        const char* hex;
        unsigned gap_ms;
        unsigned pause_ms;
    };
    std::vector<piece> sent;
    std::vector<std::string> shown;  // after the "OK" reply's line
};

void PrintTo(const grouping_case& c, std::ostream* os) { *os << c.name; }

class kavu_monitor_grouping : public kavu_monitor, public ::testing::WithParamInterface<grouping_case> {};

TEST_P(kavu_monitor_grouping, prints_one_code_per_line) {
    const grouping_case& c = GetParam();
    start_listening(c.args);
    ASSERT_TRUE(monitor.wait_for_output("\"OK\" reply", start_timeout_ms)) << monitor.output();
    for (const grouping_case::piece& p : c.sent) {
        ASSERT_TRUE(sim.send(from_hex(p.hex), p.gap_ms));
        Sleep(p.pause_ms);
    }
    EXPECT_EQ(finish(), exit_ok) << monitor.output();

    std::vector<std::string> expected{ok_line};
    expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    EXPECT_EQ(texts(code_lines(monitor.output())), expected) << monitor.output();
}

INSTANTIATE_TEST_SUITE_P(
    codes, kavu_monitor_grouping,
    ::testing::Values(
        grouping_case{"a burst of two 4-byte codes gives two lines",
                      {},
                      {{"20DF01FE20DF02FD", 0, 0}},
                      {"20 DF 01 FE", "20 DF 02 FD"}},
        grouping_case{"code length 2 groups by two", {L"--codelength", L"2"}, {{"20DF01FE", 0, 0}}, {"20 DF", "01 FE"}},
        grouping_case{"a pause ends a short line",
                      {L"--gap", L"100"},
                      {{"20DF", 0, 400}, {"01FE", 0, 0}},
                      {"20 DF  (2 of 4 bytes)", "01 FE  (2 of 4 bytes)"}},
        // As in the component, only the first reply since the open counts as one.
        grouping_case{"a second OK is shown as a code", {L"--codelength", L"2"}, {{"4F4B", 0, 0}}, {"4F 4B"}},
        grouping_case{"a code after the reply", {L"--codelength", L"2"}, {{"0102", 0, 0}}, {"01 02"}}),
    [](const ::testing::TestParamInfo<grouping_case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The monitor shows the reply and the commands where the component takes them, by the component's own
// rule: its window of code-length bytes slides, so the reply can come to its start later; with code
// length 1 the window never holds the reply's second byte; a learned code fires its command, and the
// reply is not looked for within the command delay after a one-shot command.
TEST_F(kavu_monitor, shows_what_the_component_makes_of_the_bytes_by_its_own_rule) {
    const struct {
        const char* what;
        std::vector<std::string> settings;
        std::vector<std::string> binds;
        const char* sent;
        std::vector<std::string> shown;
        bool reply_taken;
    } cases[] = {
        {"the reply after a stray byte is taken once the window has slid",
         {"codelength=4"}, {}, "584F4B0102", {"58 4F 4B 01", "02  \"OK\" reply"}, true},
        {"with code length 1 the reply is two codes",
         {"codelength=1"}, {}, "4F4B", {"4F", "4B"}, false},
        {"a learned code fires its command; a reply right after a one-shot command is held back",
         {"codelength=2", "code.stop=2003", "commanddelay=5000"}, {}, "20034F4B", {"20 03  -> stop", "4F 4B"}, false},
        {"after a seek the reply is looked for at once",
         {"codelength=2", "code.forward=2007", "commanddelay=5000"}, {}, "20074F4B", {"20 07  -> forward", "4F 4B  \"OK\" reply"}, true},
        // The bindings come after the eleven, under the same command delay.
        {"a binding's code fires its command, named as the player's menu names it",
         {"codelength=2", "code.stop=2003", "commanddelay=5000"}, {"2002=menu.play-or-pause"}, "20024F4B",
         {"20 02  -> Playback / Play or pause (bound on the Buttons page)", "4F 4B"}, false},
        {"a binding that repeats while held starts no command delay",
         {"codelength=2", "commanddelay=5000"}, {"2002=menu.volume-up,repeats"}, "20024F4B",
         {"20 02  -> Playback / Volume up (bound on the Buttons page)", "4F 4B  \"OK\" reply"}, true},
        {"a binding of one of the eleven gives that command",
         {"codelength=2"}, {"2005=previous"}, "2005", {"20 05  -> previous (bound on the Buttons page)"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sim.set_ok(false));
        ASSERT_TRUE(sim.flush());
        std::vector<std::string> settings = c.settings;
        settings.push_back(port_setting());
        settings.push_back("startupdelay=0");
        start({L"--config", write_config(settings, c.binds), L"--duration", listen_ms, L"--gap", L"2000"});
        ASSERT_TRUE(monitor.wait_for_output("listening on", start_timeout_ms)) << monitor.output();
        ASSERT_TRUE(sim.send(from_hex(c.sent)));
        EXPECT_EQ(finish(), exit_ok) << monitor.output();
        EXPECT_EQ(texts(code_lines(monitor.output())), c.shown) << monitor.output();
        EXPECT_EQ(monitor.output().find("no \"OK\" reply came") == std::string::npos, c.reply_taken) << monitor.output();
    }
}

TEST_F(kavu_monitor, shows_the_milliseconds_between_bytes) {
    // The simulator writes the bytes 150 ms apart; the monitor reads each one within a few ms of its
    // arrival, but the machine is shared, so the bounds are wide.
    constexpr unsigned byte_gap_ms = 150;
    constexpr int low_ms = 30, high_ms = 1500;
    start_listening({L"--gap", L"2000"});
    ASSERT_TRUE(monitor.wait_for_output("\"OK\" reply", start_timeout_ms)) << monitor.output();
    ASSERT_TRUE(sim.send(from_hex("20DF01FE"), byte_gap_ms));
    EXPECT_EQ(finish(), exit_ok) << monitor.output();

    const std::vector<shown_code> codes = code_lines(monitor.output());
    ASSERT_EQ(codes.size(), 2u) << monitor.output();
    EXPECT_EQ(codes[1].text, "20 DF 01 FE");
    ASSERT_EQ(codes[1].gaps_ms.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_GE(codes[1].gaps_ms[i], low_ms) << monitor.output();
        EXPECT_LE(codes[1].gaps_ms[i], high_ms) << monitor.output();
    }
}

TEST_F(kavu_monitor, takes_its_settings_from_a_config_file_and_lets_options_override_them) {
    const std::wstring config =
        write_config({port_setting(), "initstring=AT", "codelength=2", "startupdelay=0", "baudrate=19200"});
    start({L"--config", config, L"--codelength", L"4", L"--duration", listen_ms});
    // "AT" is not the simulator's init string: no reply comes.
    EXPECT_EQ(to_hex(sim.received(2, start_timeout_ms)), "4154");
    ASSERT_TRUE(sim.send(from_hex("20DF01FE")));
    EXPECT_EQ(finish(), exit_ok) << monitor.output();

    EXPECT_THAT(texts(code_lines(monitor.output())), ElementsAre("20 DF 01 FE")) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr("19200 baud"));
    EXPECT_THAT(monitor.output(), HasSubstr("no \"OK\" reply came"));
}

struct open_failure_case {
    const char* name;
    const char* unix_target;  // what a further COM name is mapped to; null: a name never mapped
    const char* words;
    const wchar_t* port = nullptr;  // a name of the test prefix instead
    const char* more_words = "";
};

void PrintTo(const open_failure_case& c, std::ostream* os) { *os << c.name; }

class kavu_monitor_open_failure : public kavu_monitor, public ::testing::WithParamInterface<open_failure_case> {};

TEST_P(kavu_monitor_open_failure, is_explained_and_ends_with_status_1) {
    const open_failure_case& c = GetParam();
    std::wstring port = c.port ? c.port : L"COM255";  // a number that with-sim and the simulator never hand out
    if (c.unix_target) {
        port = sim.map(c.unix_target);
        ASSERT_FALSE(port.empty());
    }
    start({L"--port", port, L"--startupdelay", L"0", L"--duration", listen_ms});
    EXPECT_EQ(finish(), exit_no_port) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr(c.words)) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr(c.more_words)) << monitor.output();
    EXPECT_THAT(monitor.output(), Not(HasSubstr("listening"))) << monitor.output();
}

INSTANTIATE_TEST_SUITE_P(
    ports, kavu_monitor_open_failure,
    ::testing::Values(open_failure_case{"missing", nullptr, "does not exist",
                                        nullptr, "/dosdevices/com20 --ok, then --port COM20"},
                      // The test prefix maps COM1 to COM10 to a folder, so that no test opens a device of the
                      // machine; the monitor says so, and which names to use instead.
                      open_failure_case{"kept_away_in_the_test_prefix", nullptr,
                                        "COM7 is no port here: this Wine prefix maps it (HKLM\\Software\\Wine\\Ports) "
                                        "to the folder ",
                                        L"COM7", "use COM20 or above there, for the simulated receiver: "
                                                 "tools/kavu-receiver-sim --link "},
                      // What an open port of another program gives on Windows; Wine does not lock ports, and
                      // says so for a name mapped to a folder.
                      open_failure_case{"in_use", "/tmp", "is no port here: in this Wine prefix its dosdevices link "
                                                          "points at a folder"},
                      open_failure_case{"not_a_serial_device", "/dev/null", "is not a serial port"}),
    [](const ::testing::TestParamInfo<open_failure_case>& info) { return std::string(info.param.name); });

struct refused_setting_case {
    const char* name;
    const char* setting;
    const char* words;
};

void PrintTo(const refused_setting_case& c, std::ostream* os) { *os << c.name; }

class kavu_monitor_refused_setting : public kavu_monitor, public ::testing::WithParamInterface<refused_setting_case> {};

// Only a config file can hold such values; the options refuse them.
TEST_P(kavu_monitor_refused_setting, is_explained_and_the_monitor_listens_on_with_status_3) {
    const refused_setting_case& c = GetParam();
    start({L"--config", write_config({port_setting(), c.setting}), L"--startupdelay", L"0", L"--duration", listen_ms});
    EXPECT_EQ(finish(), exit_step_failed) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr(c.words)) << monitor.output();
    EXPECT_THAT(texts(code_lines(monitor.output())), ElementsAre(ok_line)) << monitor.output();
}

INSTANTIATE_TEST_SUITE_P(
    settings, kavu_monitor_refused_setting,
    ::testing::Values(refused_setting_case{"parity_code", "parity=7", "refused the line settings"},
                      refused_setting_case{"handshake_code", "handshake=7", "the handshake setting 7 is none of"}),
    [](const ::testing::TestParamInfo<refused_setting_case>& info) { return std::string(info.param.name); });

struct bad_command_line {
    const char* name;
    std::vector<std::wstring> args;  // L"@" stands for the simulated port
    const char* message;
};

void PrintTo(const bad_command_line& c, std::ostream* os) { *os << c.name; }

class kavu_monitor_bad_command_line : public kavu_monitor, public ::testing::WithParamInterface<bad_command_line> {};

TEST_P(kavu_monitor_bad_command_line, is_refused_with_a_usage_error_before_the_port_is_touched) {
    std::vector<std::wstring> args = GetParam().args;
    for (std::wstring& a : args)
        if (a == L"@") a = com;
    start(args);
    EXPECT_EQ(finish(), exit_usage) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr(std::string("kavu-monitor: ") + GetParam().message)) << monitor.output();
    EXPECT_EQ(to_hex(sim.received(1, quiet_ms)), "");
}

INSTANTIATE_TEST_SUITE_P(
    options, kavu_monitor_bad_command_line,
    ::testing::Values(
        bad_command_line{"unknown_option", {L"--port", L"@", L"--bogus"}, "unknown option \"--bogus\" (see --help)"},
        bad_command_line{
            "no_port", {L"--baud", L"9600"}, "name the port with --port, or give a config file with --config"},
        bad_command_line{"parity_word",
                         {L"--port", L"@", L"--parity", L"weird"},
                         "--parity takes none (code 0), odd (code 1), even (code 2), mark (code 3), space (code 4), "
                         "not \"weird\""},
        bad_command_line{"stop_bits", {L"--port", L"@", L"--stopbits", L"3"},
                         "--stopbits takes 1 (code 0), 1.5 (code 1), 2 (code 2), not \"3\""},
        bad_command_line{"baud_word", {L"--port", L"@", L"--baud", L"fast"}, "--baud needs a number from 1 to"},
        bad_command_line{
            "code_length_9", {L"--port", L"@", L"--codelength", L"9"}, "--codelength needs a number from 1 to 8"},
        bad_command_line{"missing_value", {L"--port", L"@", L"--duration"}, "--duration needs a value"},
        // A forgotten value: the next option is never taken as one (a config file named "--port").
        bad_command_line{"option_as_a_value", {L"--config", L"--port", L"@"},
                         "--config needs a value, but \"--port\" is an option; give the value right after it"},
        bad_command_line{"help_as_a_value", {L"--port", L"@", L"--init", L"-h"}, "--init needs a value, but \"-h\" is an option"},
        bad_command_line{"missing_config_file",
                         {L"--config", L"Z:\\nonexistent\\kavu-host.cfg"},
                         "config file Z:\\nonexistent\\kavu-host.cfg does not exist"},
        // Names that Windows takes as devices whatever the extension: reading one would open the port.
        bad_command_line{"reserved_config_name", {L"--config", L"com5.cfg"},
                         "--config com5.cfg: COM5 is a device name on Windows, so this file name opens the device COM5"},
        bad_command_line{"nul_config", {L"--config", L"nul"}, "--config nul: NUL is a device name on Windows"},
        // A file that is no configuration names no port; the default COM1 would be another device.
        bad_command_line{"not_a_config_file", {L"--config", L"Z:\\etc\\passwd"},
                         "no port to open: the config file names none; give one with --port"}),
    [](const ::testing::TestParamInfo<bad_command_line>& info) { return std::string(info.param.name); });

TEST_F(kavu_monitor, help_describes_every_option) {
    start({L"--help"});
    EXPECT_EQ(finish(), exit_ok);
    for (const char* option : {"--config FILE", "--port NAME", "--baud N", "--databits N", "--parity P", "--stopbits S",
                               "--handshake H", "--no-dtr", "--no-rts", "--init TEXT", "--codelength N",
                               "--startupdelay MS", "--gap MS", "--duration MS", "--share-port", "Exit status",
                               "a binding of the Buttons page"})
        EXPECT_THAT(monitor.output(), HasSubstr(option));
}

TEST_F(kavu_monitor, ends_cleanly_on_ctrl_c_and_prints_the_line_it_was_collecting) {
    start({L"--port", com, L"--startupdelay", L"0", L"--gap", L"60000"}, true);
    ASSERT_TRUE(monitor.wait_for_output("\"OK\" reply", start_timeout_ms)) << monitor.output();
    ASSERT_TRUE(sim.send(from_hex("20DF")));
    Sleep(quiet_ms);  // the two bytes are in, and with this gap their line stays open
    ASSERT_TRUE(monitor.send_ctrl_c()) << GetLastError();
    EXPECT_EQ(finish(), exit_ok) << monitor.output();
    EXPECT_THAT(texts(code_lines(monitor.output())), ElementsAre(ok_line, "20 DF  (2 of 4 bytes)")) << monitor.output();
    EXPECT_THAT(monitor.output(),
                HasSubstr("stopped (Ctrl+C)\nkavu-monitor: 4 bytes in 2 lines; closing " + narrow(com)))
        << monitor.output();
}

TEST_F(kavu_monitor, a_config_file_that_names_no_port_is_a_bad_config_file) {
    // An empty port, and none stored at all (the component's default COM1 is no choice of the user's).
    for (const char* stored : {"port=", "baudrate=4800"}) {
        SCOPED_TRACE(stored);
        monitor_process run;
        std::string error;
        ASSERT_TRUE(run.start({L"--config", write_config({stored}), L"--duration", listen_ms}, error)) << error;
        DWORD code = 0;
        ASSERT_TRUE(run.wait_exit(exit_timeout_ms, code)) << run.output();
        EXPECT_EQ(code, exit_usage) << run.output();
        EXPECT_THAT(run.output(), HasSubstr("kavu-monitor: no port to open: the config file names none; give one with --port"));
    }
}

TEST_F(kavu_monitor, takes_the_named_settings_by_their_codes_too_and_shows_them_as_words) {
    start_listening({L"--parity", L"2", L"--handshake", L"0", L"--stopbits", L"0"});
    EXPECT_EQ(finish(), exit_ok) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr(": 9600 baud, 8 data bits, parity even, 1 stop bit, handshake none,"));
}

// Wine lets a second program open a port that one holds, and the two then split the receiver's
// bytes; the project's programs refuse each other instead, unless told to share. The mark goes with
// the program that held it. Nothing may come on the line while two programs read it: under Wine one
// of them may then be told that the port went away ("Broken pipe", seen in a run on a loaded
// machine, where the first then ended before the Ctrl+C). So the first one's "OK" is in before the
// second opens, and the one that shares sends no init string.
TEST_F(kavu_monitor, refuses_a_port_that_another_monitor_holds_unless_told_to_share_it) {
    start({L"--port", com, L"--startupdelay", L"0"}, true);
    ASSERT_TRUE(monitor.wait_for_output("\"OK\" reply", start_timeout_ms)) << monitor.output();
    std::wstring lower_case = L"\\\\.\\";
    for (wchar_t c : com) lower_case += static_cast<wchar_t>(towlower(c));
    for (const std::wstring& name : {com, lower_case}) {
        monitor_process second;
        std::string error;
        ASSERT_TRUE(second.start({L"--port", name, L"--startupdelay", L"0", L"--duration", L"500"}, error)) << error;
        DWORD code = 0;
        ASSERT_TRUE(second.wait_exit(exit_timeout_ms, code)) << second.output();
        EXPECT_EQ(code, exit_no_port) << second.output();
        EXPECT_THAT(second.output(), HasSubstr(" is held by kavu-monitor (pid ")) << second.output();
        EXPECT_THAT(second.output(), HasSubstr("give --share-port to open it anyway")) << second.output();
        EXPECT_THAT(second.output(), Not(HasSubstr("kavu-monitor: opened"))) << second.output();
    }
    {
        monitor_process shared;
        std::string error;
        ASSERT_TRUE(shared.start(
            {L"--port", com, L"--startupdelay", L"0", L"--init", L"", L"--duration", L"500", L"--share-port"}, error))
            << error;
        DWORD code = 0;
        ASSERT_TRUE(shared.wait_exit(exit_timeout_ms, code)) << shared.output();
        EXPECT_EQ(code, exit_ok) << shared.output();
        EXPECT_THAT(shared.output(), HasSubstr("kavu-monitor: warning: kavu-monitor (pid ")) << shared.output();
        EXPECT_THAT(shared.output(), HasSubstr("kavu-monitor: opened " + narrow(com))) << shared.output();
    }
    ASSERT_TRUE(monitor.send_ctrl_c()) << "error " << GetLastError() << "\n" << monitor.output();
    EXPECT_EQ(finish(), exit_ok) << monitor.output();
    monitor_process after;
    std::string error;
    ASSERT_TRUE(after.start({L"--port", com, L"--startupdelay", L"0", L"--duration", L"500"}, error)) << error;
    DWORD code = 0;
    ASSERT_TRUE(after.wait_exit(exit_timeout_ms, code)) << after.output();
    EXPECT_EQ(code, exit_ok) << after.output();
    EXPECT_THAT(after.output(), Not(HasSubstr("held by"))) << after.output();
}

// Lines shorter than the code length have more causes than the code length: one is a second program
// on the port.
TEST_F(kavu_monitor, codes_in_pieces_name_a_second_program_on_the_port_among_the_causes) {
    start_listening({});
    // The OK reply's line is shown once it closed: the byte after it starts a line of its own.
    ASSERT_TRUE(monitor.wait_for_output("\"OK\" reply", start_timeout_ms)) << monitor.output();
    ASSERT_TRUE(sim.send(from_hex("20")));
    EXPECT_EQ(finish(), exit_ok) << monitor.output();
    EXPECT_THAT(monitor.output(), HasSubstr("kavu-monitor: 1 line had fewer bytes than the code length: the receiver "
                                            "sends codes of another length (--codelength), bytes were lost, or another "
                                            "program holds " + narrow(com) + " too"))
        << monitor.output();
}

}  // namespace
