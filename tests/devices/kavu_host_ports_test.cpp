// kavu-host's list of the system's serial ports (--ports and the ports command), with device nodes
// made in the device tests' own prefix and names in the system's list of serial ports.
#include "tests/e2e/host_process.h"
#include "tools/kavu-devnode/devnode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::Contains;

constexpr unsigned start_timeout_ms = 30000;
constexpr unsigned exit_timeout_ms = 30000;
constexpr unsigned answer_timeout_ms = 10000;

const wchar_t system_ports_key[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// A name in the system's list of serial ports, as a driver that makes no device record leaves it.
class system_port_name {
public:
    // A failure only leaves made_ false, so a test has to check made() before it relies on the
    // name.
    system_port_name(const wchar_t* device, const wchar_t* port) : device_(device) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, system_ports_key, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return;
        // The size is in bytes with the terminator: "COM31" gives 6 * 2 = 12.
        made_ = RegSetValueExW(key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                               static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~system_port_name() {
        HKEY key = nullptr;
        if (made_ && RegOpenKeyExW(HKEY_LOCAL_MACHINE, system_ports_key, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            // Removes the one value and leaves the key, which also holds the names of the
            // machine's real ports.
            RegDeleteValueW(key, device_.c_str());
            RegCloseKey(key);
        }
    }
    // A copy would delete the same value when it went away, while the first object still counted
    // on it.
    system_port_name(const system_port_name&) = delete;
    system_port_name& operator=(const system_port_name&) = delete;
    bool made() const { return made_; }

private:
    std::wstring device_;
    bool made_ = false;
};

class kavu_host_ports : public testing::Test {
protected:
    void SetUp() override {
        // Nodes left by a run that ended before its TearDown would show up in the lists checked
        // here, so they go first.
        std::vector<kavu_devnode::node> left;
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        for (const kavu_devnode::node& node : left) kavu_devnode::remove(node.instance_id);
    }
    void TearDown() override {
        for (const std::wstring& id : made_) EXPECT_EQ(kavu_devnode::remove(id), ERROR_SUCCESS);
    }

    void add(const std::wstring& id, const wchar_t* port, const std::wstring& friendly) {
        kavu_devnode::node node;
        node.instance_id = id;
        node.port_name = port;
        node.friendly_name = friendly;
        const DWORD error = kavu_devnode::add(node);
        ASSERT_EQ(error, ERROR_SUCCESS) << kavu_devnode::error_text(error);
        // Noted only once the node exists, so TearDown, which expects every removal to succeed, is
        // not given one that was never made.
        made_.push_back(id);
    }

    // The lines about one port ("  COM7 ...").
    std::vector<std::string> lines_of(const std::string& port, int from = 0) const {
        std::vector<std::string> out;
        const std::vector<host_process::line> lines = host.lines();
        // The space after the port name keeps COM4 from matching COM40. Lines before from are
        // skipped, which lets a test look at one answer only.
        for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i)
            if (lines[i].text.rfind("  " + port + " ", 0) == 0) out.push_back(lines[i].text);
        return out;
    }

    // Declared before host, so it is destroyed after it.
    temp_dir dir;
    host_process host;

private:
    std::vector<std::wstring> made_;
};

// Puts four cases side by side: a device with a friendly name, one without, a parallel port that
// must not be listed, and a port known only by its name in the system's list.
TEST_F(kavu_host_ports, ports_on_the_command_line_lists_each_device_once_and_the_systems_ports_without_a_record) {
    add(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", L"COM7", L"USB-SERIAL CH340 (COM7)");
    add(L"FTDIBUS\\VID_0403+PID_6001+A9XYZ12A\\0000", L"COM12", L"");
    add(L"ACPI\\PNP0400\\1", L"LPT1", L"Printer Port (LPT1)");
    system_port_name listed_only(L"\\Device\\KavuTest31", L"COM31");
    // COM7 now comes from two sources, the device and the system's list, and must still give a
    // single line.
    system_port_name also_a_device(L"\\Device\\KavuTest7", L"COM7");
    ASSERT_TRUE(listed_only.made() && also_a_device.made());

    std::string error;
    ASSERT_TRUE(host.start({L"--config", dir.file(L"kavu-host.cfg"), L"--ports"}, dir.path(), error)) << error;
    host.close_input();
    // Starts as a failure, so a code that was never filled in cannot pass for 0.
    DWORD code = 1;
    ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code)) << host.transcript();
    EXPECT_EQ(code, 0u) << host.transcript();

    // Comparing with a list of one element checks the text and also that no second line for the
    // port was printed.
    EXPECT_EQ(lines_of("COM7"), std::vector<std::string>{"  COM7   USB-SERIAL CH340 (COM7)  [USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2]"})
        << host.transcript();
    EXPECT_EQ(lines_of("COM12"), std::vector<std::string>{"  COM12  (no friendly name)  [FTDIBUS\\VID_0403+PID_6001+A9XYZ12A\\0000]"})
        << host.transcript();
    EXPECT_EQ(lines_of("COM31"),
              std::vector<std::string>{"  COM31  (no device record; the system lists it as \\Device\\KavuTest31)"})
        << host.transcript();
    EXPECT_TRUE(lines_of("LPT1").empty()) << host.transcript();
    EXPECT_EQ(host.transcript().find("kavu-host: started"), std::string::npos) << "the component was started";

    // The count in the first line is the number of ports listed below it.
    std::size_t listed = 0, count = 0;
    // The machine may have serial ports of its own, so the count is compared with the lines
    // printed and not with a fixed 3. The prefix is 38 characters long, and stoul stops at the
    // first character after the digits.
    for (const host_process::line& l : host.lines()) {
        if (l.text.rfind("  COM", 0) == 0) ++listed;
        if (l.text.rfind("kavu-host: the system's serial ports (", 0) == 0) count = std::stoul(l.text.substr(38));
    }
    EXPECT_EQ(count, listed) << host.transcript();
}

// Asks twice in one run, before and after a device is added, so a list read only once at the start
// would fail.
TEST_F(kavu_host_ports, ports_at_the_prompt_lists_the_devices_present_at_each_asking) {
    std::string error;
    ASSERT_TRUE(host.start({L"--config", dir.file(L"kavu-host.cfg")}, dir.path(), error)) << error;
    ASSERT_GE(host.wait_for_line("kavu-host: started", start_timeout_ms), 0) << host.transcript();

    // Marks the end of the output so far, so that the waits and checks below see only what comes
    // after it.
    int from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("ports"));
    ASSERT_GE(host.wait_for_prefix("kavu-host: the system", answer_timeout_ms, from), 0) << host.transcript();
    ASSERT_TRUE(host.send("status"));  // the whole answer has come once the next one has
    ASSERT_GE(host.wait_for_prefix("kavu-host: status:", answer_timeout_ms, from), 0) << host.transcript();
    // Shows that COM40 is not there beforehand, so the line found later must come from the device
    // added next.
    EXPECT_TRUE(lines_of("COM40", from).empty()) << host.transcript();

    add(L"USB\\VID_1A86&PID_7523\\5&1&0&3", L"COM40", L"USB-SERIAL CH340 (COM40)");
    // Moved on past the first answer; its heading and lines no longer count.
    from = static_cast<int>(host.lines().size());
    ASSERT_TRUE(host.send("ports"));
    ASSERT_GE(host.wait_for_prefix("  COM40  ", answer_timeout_ms, from), 0) << host.transcript();
    EXPECT_EQ(lines_of("COM40", from), std::vector<std::string>{"  COM40  USB-SERIAL CH340 (COM40)  [USB\\VID_1A86&PID_7523\\5&1&0&3]"});

    ASSERT_TRUE(host.send("quit"));
    DWORD code = 1;
    ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code)) << host.transcript();
    EXPECT_EQ(code, 0u);
}

}  // namespace
