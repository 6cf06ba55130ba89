// The player's start with a remembered receiver that Windows has since given another COM number:
// kavu-host loads foo_kavu.dll with a stored configuration whose port is gone, while a device node
// with the remembered instance ID names the simulated receiver's line under another name. Run in the
// device tests' prefix with the simulated receiver (see tests/receiver/CMakeLists.txt).
#include "host_process.h"
#include "stored_config.h"
#include "support/sim_client.h"
#include "tools/kavu-devnode/devnode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Longer than the line timeout because the first awaited line also covers starting the process and
// loading the component.
constexpr unsigned start_timeout_ms = 30000;
constexpr unsigned line_timeout_ms = 10000;
constexpr unsigned exit_timeout_ms = 30000;

// {B1D8CD59-3821-45FB-8ADF-E1EBA73D0748}, the remembered receiver's record.
constexpr GUID receiver_guid = {0xb1d8cd59, 0x3821, 0x45fb, {0x8a, 0xdf, 0xe1, 0xeb, 0xa7, 0x3d, 0x07, 0x48}};
constexpr const wchar_t* instance_id = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2";
constexpr const wchar_t* hardware_id = L"USB\\VID_1A86&PID_7523&REV_0264";

// Used on both sides: stored in the code table and later sent over the simulated line, so the two
// match by construction.
const stored::bytes play_code = {0x20, 0xdf, 0x01, 0xfe};

// Appends a 16-bit count of UTF-16 units (not bytes), low byte first, then the units without a
// terminator: "COM5" becomes 04 00 43 00 4F 00 4D 00 35 00.
void put_text16(stored::bytes& out, const std::wstring& text) {
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    for (wchar_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
}

// The record as the component writes it: version 1, following on, VID 1A86, PID 7523, then the texts.
stored::bytes receiver_record(const std::wstring& last_port) {
    // The IDs are stored low byte first, so 0x86, 0x1A reads as 1A86; they agree with the IDs
    // spelled out in instance_id.
    stored::bytes payload = {1, 0, 0, 0, 0, 0, 0x86, 0x1A, 0x23, 0x75};
    put_text16(payload, instance_id);
    put_text16(payload, hardware_id);
    put_text16(payload, L"USB-SERIAL CH340 (" + last_port + L")");
    put_text16(payload, last_port);
    return stored::record(receiver_guid, payload);
}

std::string text_of(const stored::bytes& payload) { return std::string(payload.begin(), payload.end()); }

class kavu_host_follow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << "no simulator: " << sim.error();
        std::vector<kavu_devnode::node> left;
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        // Clears nodes a broken-off run may have left, so that only the node added by the test can
        // name a port for the receiver.
        for (const kavu_devnode::node& node : left) kavu_devnode::remove(node.instance_id);
    }
    // GoogleTest calls this after a failed assertion too, even one in SetUp, so the node may not
    // exist here; the result is ignored.
    void TearDown() override { kavu_devnode::remove(instance_id); }

    // Takes everything after "slave=" (6 characters) to the end of the reply, so that field has to
    // come last. Gives an empty string if it is absent.
    std::string slave() {
        const std::string status = sim.command("status");
        const std::size_t at = status.find("slave=");
        return at == std::string::npos ? std::string() : status.substr(at + 6);
    }

    // Members are destroyed in reverse order: host goes before the directory holding its
    // configuration, and before the simulator.
    sim_client sim;
    temp_dir dir;
    host_process host;
};

}  // namespace

TEST_F(kavu_host_follow, the_start_follows_the_remembered_receiver_to_its_new_name_and_stores_it) {
    const std::wstring gone = sim.map("/nonexistent/kavu-host-follow-test");
    const std::wstring line = sim.map(slave());
    ASSERT_FALSE(gone.empty() || line.empty());
    kavu_devnode::node node;
    // The node shares its instance ID with the stored record, while its port name and friendly
    // name carry the new port.
    node.instance_id = instance_id;
    node.port_name = line;
    node.friendly_name = L"USB-SERIAL CH340 (" + line + L")";
    node.hardware_ids = {hardware_id};
    const DWORD added = kavu_devnode::add(node);
    ASSERT_EQ(added, ERROR_SUCCESS) << kavu_devnode::error_text(added);

    // 11 commands of 8 bytes each; the four code bytes fill the start of slot 0 and the rest stays
    // zero.
    stored::bytes codes(88, 0);
    std::copy(play_code.begin(), play_code.end(), codes.begin());  // the play slot is the first
    const std::wstring config = dir.file(L"kavu-host.cfg");
    ASSERT_TRUE(write_file(config, stored::join({stored::record(stored::enabled, {1}),
                                                 stored::record(stored::port, stored::text(narrow(gone).c_str())),
                                                 stored::record(stored::startupdelay, stored::int32(0)),
                                                 stored::record(stored::codes, codes), receiver_record(gone)})));
    std::string error;
    ASSERT_TRUE(host.start({L"--config", config, L"--stay"}, dir.path(), error)) << error;

    const std::string said = "foo_kavu: the receiver of " + narrow(gone) + " (USB-SERIAL CH340) is " + narrow(line) +
                             " now; using " + narrow(line);
    // The index of this error is the starting point of the later waits, so earlier output can't
    // satisfy them. Their order among themselves is not checked.
    const int missing = host.wait_for_line("Error: foo_kavu: there is no port " + narrow(gone), start_timeout_ms);
    ASSERT_GE(missing, 0) << host.transcript();
    ASSERT_GE(host.wait_for_line(said, line_timeout_ms, missing), 0) << host.transcript();
    ASSERT_GE(host.wait_for_line("foo_kavu: " + narrow(line) + " opened successfully", line_timeout_ms, missing), 0)
        << host.transcript();
    ASSERT_GE(host.wait_for_line("foo_kavu: OK received", line_timeout_ms, missing), 0) << host.transcript();
    ASSERT_TRUE(sim.send(play_code));
    EXPECT_GE(host.wait_for_line("foo_kavu: play command received", line_timeout_ms, missing), 0) << host.transcript();

    ASSERT_TRUE(host.send("quit"));
    // Starts nonzero, so the check below passes only if wait_exit stored a 0.
    DWORD code = 1;
    ASSERT_TRUE(host.wait_exit(exit_timeout_ms, code)) << host.transcript();
    EXPECT_EQ(code, 0u) << host.transcript();
    // Read only after the process has ended, when it can no longer be writing the file.
    const std::vector<stored::parsed_record> records = stored::parse(read_file(config));
    const stored::parsed_record* port = stored::find(records, stored::port);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(text_of(port->payload), narrow(line)) << "the new name was not stored as the port";
    EXPECT_NE(stored::find(records, receiver_guid), nullptr) << "the remembered receiver was not written back";
}
