// The receiver followed by the device behind its port: device nodes of the Ports class made in the
// prefix as a driver's installation leaves them (tools/kavu-devnode), COM names pointed at the simulated
// receiver's line, and the receiver window's real port, listener, probing and listings. The prefix is
// the device tests' own, and its programs take turns (with-device-prefix).
#include "host/exceptions.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "receiver/receiver_devices.h"
#include "serial/win32_calls.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_loop.h"
#include "tests/support/sim_client.h"
#include "test_window.h"
#include "tools/kavu-devnode/devnode.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD arrival_timeout_ms = 10000;
// A listing of a few nodes and an open, on a loaded machine.
constexpr DWORD follow_timeout_ms = 10000;
// What must not happen would have happened by then: several probes and listings.
constexpr DWORD quiet_period_ms = 2000;

const sim_client::bytes play_code = {0x20, 0xDF, 0x01, 0xFE};

constexpr const wchar_t* ch340_id = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2";
constexpr const wchar_t* ch340_other_socket = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&4";
constexpr const wchar_t* ch340_third_socket = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&6";
constexpr const wchar_t* ch340_hardware = L"USB\\VID_1A86&PID_7523&REV_0264";
constexpr const wchar_t* ftdi_id = L"USB\\VID_0403&PID_6001\\A9XYZ12";
constexpr const wchar_t* ftdi_hardware = L"FTDIBUS\\COMPORT&VID_0403&PID_6001";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The message that Windows sends the registered window, with the interface path of an instance ID.
struct device_broadcast {
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    wchar_t rest[300];
};
device_broadcast broadcast_of(const std::wstring& instance_id) {
    device_broadcast b = {};
    std::wstring path = L"\\\\?\\" + instance_id + L"#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    std::replace(path.begin() + 4, path.end() - 39, L'\\', L'#');
    b.header.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                            (path.size() + 1) * sizeof(wchar_t));
    b.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b.header.dbcc_classguid = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
    std::wmemcpy(b.header.dbcc_name, path.c_str(), path.size() + 1);
    return b;
}

receiver_identity identity_of(const wchar_t* instance, const wchar_t* hardware, const std::wstring& friendly,
                              const std::wstring& port, unsigned short vendor, unsigned short product) {
    receiver_identity r{};
    std::wcsncpy(r.instance_id, instance, receiver_identity::id_chars - 1);
    std::wcsncpy(r.hardware_id, hardware, receiver_identity::id_chars - 1);
    std::wcsncpy(r.friendly, friendly.c_str(), receiver_identity::name_chars - 1);
    std::wcsncpy(r.last_port, port.c_str(), receiver_identity::port_chars - 1);
    r.vendor = vendor;
    r.product = product;
    return r;
}

class receiver_follow_nodes : public ::testing::Test {
protected:
    fake_host host;
    sim_client sim;
    test_receiver_window made{L"kavu_receiver_follow_test"};

    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << sim.error();
        ASSERT_NE(made.get(), nullptr) << "no receiver window, error " << made.error();
        // A run that was cut short may have left its nodes: the prefix is the device tests' own.
        std::vector<kavu_devnode::node> left;
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        for (const kavu_devnode::node& node : left) kavu_devnode::remove(node.instance_id);
        ASSERT_EQ(kavu_devnode::list(left), ERROR_SUCCESS);
        ASSERT_TRUE(left.empty()) << "the prefix keeps ports that cannot be removed";

        g_receiver_window = made.get();
        host.install();
        reset_settings_to_defaults();
        forget_receiver();
        set_follow_receiver(true);
        cfg_enabled = true;
        cfg_startupdelay = 0;
        t_ircodes codes = {};
        std::memcpy(codes.slots[t_ircodes::play], play_code.data(), play_code.size());
        cfg_ircodes = codes;
        g_recovery_timing.first_delay_ms = 100;
        g_recovery_timing.probe_interval_ms = 100;
    }

    void TearDown() override {
        close_port();
        stop_device_watch();
        for (const std::wstring& id : made_) kavu_devnode::remove(id);
        g_receiver_window = nullptr;
        forget_receiver();
        set_follow_receiver(true);
        reset_settings_to_defaults();
        g_recovery_timing = recovery_timing{};
    }

    void add_node(const std::wstring& id, const std::wstring& port, const std::wstring& model, const wchar_t* hardware) {
        kavu_devnode::node node;
        node.instance_id = id;
        node.port_name = port;
        node.friendly_name = model + L" (" + port + L")";
        node.hardware_ids = {hardware};
        const DWORD error = kavu_devnode::add(node);
        ASSERT_EQ(error, ERROR_SUCCESS) << kavu_devnode::error_text(error);
        made_.push_back(id);
    }
    void remove_node(const std::wstring& id) {
        ASSERT_EQ(kavu_devnode::remove(id), ERROR_SUCCESS);
        made_.erase(std::remove(made_.begin(), made_.end(), id), made_.end());
    }

    // The simulator's line as it is now.
    std::string slave() {
        const std::string status = sim.command("status");
        const std::size_t at = status.find("slave=");
        return at == std::string::npos ? std::string() : status.substr(at + 6);
    }
    // A further COM name of the line, or of nothing (a name that fails to open as an unmapped one does).
    std::wstring line_name() { return sim.map(slave()); }
    std::wstring name_of_nothing() { return sim.map("/nonexistent/kavu-follow-test"); }

    bool has_line(const std::string& line) const {
        return std::find(host.lines().begin(), host.lines().end(), line) != host.lines().end();
    }
    bool wait_for_line(const std::string& line, DWORD timeout_ms = follow_timeout_ms) {
        return pump_until([&] { return has_line(line); }, timeout_ms);
    }
    static std::wstring configured() { return wide(cfg_port.get_ptr()); }

    // Opens the port as the start does and waits until its device is remembered.
    void open_and_learn(const std::wstring& port, const wchar_t* instance) {
        cfg_port.set_string(narrow(port).c_str());
        open_port();
        ASSERT_TRUE(wait_for_line("foo_kavu: OK received")) << "no reply on " << narrow(port);
        ASSERT_TRUE(pump_until([&] { return std::wcscmp(remembered_receiver().instance_id, instance) == 0; },
                               follow_timeout_ms))
            << "the device behind " << narrow(port) << " was not learned";
        EXPECT_STREQ(remembered_receiver().last_port, port.c_str());
    }

    // A press on the line fires its command.
    void expect_a_code_fires() {
        host.clear_lines();
        ASSERT_TRUE(sim.send(play_code));
        EXPECT_TRUE(wait_for_line("foo_kavu: play command received", arrival_timeout_ms));
    }

private:
    std::vector<std::wstring> made_;
};

}  // namespace

// The re-plug of a USB adapter to another socket: its node goes with its COM name, and it comes back
// with the same instance ID under another name. The recovery's probing finds it there.
TEST_F(receiver_follow_nodes, a_lost_receiver_is_followed_to_its_new_port_name_by_its_instance_id) {
    const std::wstring first = line_name();
    ASSERT_FALSE(first.empty());
    add_node(ftdi_id, first, L"USB Serial Port", ftdi_hardware);
    open_and_learn(first, ftdi_id);
    EXPECT_STREQ(remembered_receiver().friendly, (L"USB Serial Port (" + first + L")").c_str());
    EXPECT_STREQ(remembered_receiver().hardware_id, ftdi_hardware);
    EXPECT_EQ(remembered_receiver().vendor, 0x0403);
    EXPECT_EQ(remembered_receiver().product, 0x6001);

    remove_node(ftdi_id);
    ASSERT_EQ(sim.command("unmap " + narrow(first)), "ok");
    // The name is held by nothing, so the line's next name is another one.
    ASSERT_EQ(name_of_nothing(), first);
    host.clear_lines();
    ASSERT_TRUE(sim.unplug());
    ASSERT_TRUE(wait_for_line("Error: foo_kavu: lost port " + narrow(first), arrival_timeout_ms));
    pump_for(300);  // probes that find nothing anywhere
    ASSERT_TRUE(sim.replug());
    const std::wstring second = line_name();
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, first);
    add_node(ftdi_id, second, L"USB Serial Port", ftdi_hardware);

    const std::string said = "foo_kavu: the receiver of " + narrow(first) + " (USB Serial Port) is " + narrow(second) +
                             " now; using " + narrow(second);
    ASSERT_TRUE(wait_for_line(said)) << "not followed";
    ASSERT_TRUE(wait_for_line("foo_kavu: OK received"));
    EXPECT_TRUE(has_line("foo_kavu: " + narrow(second) + " opened successfully"));
    EXPECT_EQ(configured(), second) << "the new name is not the port now";
    EXPECT_FALSE(port_recovery_active());
    // Learned anew where it answered.
    EXPECT_TRUE(pump_until([&] { return remembered_receiver().last_port == second; }, follow_timeout_ms));
    expect_a_code_fires();
}

// At the start or when Enabled is ticked the configured port is not there, and the rules decide.
TEST_F(receiver_follow_nodes, at_the_open_the_rules_follow_by_instance_id_or_the_only_one_of_a_model_and_never_guess) {
    const struct {
        const char* name;
        const wchar_t* remembered;  // the instance ID remembered; null: a damaged record is all there is
        bool follow;
        const wchar_t* present;     // the node on the line's name
        const wchar_t* also;        // a node of a name of nothing, or null
        const char* said;           // what follows "the receiver of COMa (USB-SERIAL CH340) is COMb now"
    } cases[] = {
        {"the same instance ID", ch340_id, true, ch340_id, nullptr, "; using "},
        {"a socket-made ID, the only one of its model", ch340_id, true, ch340_other_socket, nullptr,
         ", the only USB-SERIAL CH340 present; using "},
        {"a socket-made ID, the same beside another of its model", ch340_id, true, ch340_id, ch340_other_socket,
         "; using "},
        {"a socket-made ID, two of its model", ch340_id, true, ch340_other_socket, ch340_third_socket, nullptr},
        {"following turned off", ch340_id, false, ch340_id, nullptr, nullptr},
        {"a damaged stored identity", nullptr, true, ch340_id, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring gone = name_of_nothing();
        const std::wstring line = line_name();
        ASSERT_FALSE(gone.empty() || line.empty());
        add_node(c.present, line, L"USB-SERIAL CH340", ch340_hardware);
        const std::wstring other = c.also ? name_of_nothing() : L"";
        if (c.also) add_node(c.also, other, L"USB-SERIAL CH340", ch340_hardware);

        if (c.remembered) {
            remember_receiver(identity_of(c.remembered, ch340_hardware, L"USB-SERIAL CH340 (" + gone + L")", gone,
                                          0x1A86, 0x7523));
        } else {
            remember_receiver(identity_of(ch340_id, ch340_hardware, L"USB-SERIAL CH340", gone, 0x1A86, 0x7523));
            // A record of another version replaces it, as a load of the stored configuration does.
            class one_record : public stream_reader {
            public:
                unsigned char bytes[28] = {0x59, 0xCD, 0xD8, 0xB1, 0x21, 0x38, 0xFB, 0x45, 0x8A, 0xDF, 0xE1, 0xEB,
                                           0xA7, 0x3D, 0x07, 0x48, 8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
                std::size_t at = 0;
                t_size read(void* out, t_size n, abort_callback&) override {
                    const t_size k = std::min<t_size>(n, sizeof bytes - at);
                    std::memcpy(out, bytes + at, k);
                    at += k;
                    return k;
                }
                void read_object(void* out, t_size n, abort_callback& a) override {
                    if (read(out, n, a) != n) throw exception_io_data_truncation();
                }
                t_uint64 skip(t_uint64 n, abort_callback&) override {
                    const t_uint64 k = std::min<t_uint64>(n, sizeof bytes - at);
                    at += static_cast<std::size_t>(k);
                    return k;
                }
                void skip_object(t_uint64 n, abort_callback& a) override {
                    if (skip(n, a) != n) throw exception_io_data_truncation();
                }
            } stored;
            struct : abort_callback {
                bool is_aborting() const override { return false; }
            } never;
            cfg_var::config_read(&stored, never);
            ASSERT_TRUE(remembered_receiver_unreadable());
        }
        set_follow_receiver(c.follow);
        cfg_port.set_string(narrow(gone).c_str());
        host.clear_lines();

        open_port();  // as the start or the Enabled button
        EXPECT_TRUE(has_line("Error: foo_kavu: there is no port " + narrow(gone)));
        if (c.said) {
            const std::string said = "foo_kavu: the receiver of " + narrow(gone) + " (USB-SERIAL CH340) is " +
                                     narrow(line) + " now" + c.said + narrow(line);
            EXPECT_TRUE(wait_for_line(said)) << "not followed";
            EXPECT_TRUE(wait_for_line("foo_kavu: OK received"));
            EXPECT_EQ(configured(), line);
        } else {
            const std::size_t before = host.lines().size();
            pump_for(quiet_period_ms);
            EXPECT_EQ(host.lines().size(), before) << "something was opened: " << host.lines().back();
            EXPECT_EQ(configured(), gone);
            EXPECT_FALSE(g_port.IsOpen());
        }
        close_port();
        remove_node(c.present);
        if (c.also) remove_node(c.also);
        forget_receiver();
        set_follow_receiver(true);
        for (const std::wstring& name : {gone, line, other})
            if (!name.empty()) sim.command("unmap " + narrow(name));
    }
}

// A port that the user chooses on the kavu page is the user's: the receiver remembered elsewhere is not
// followed from it, and the next "OK" names the device behind it.
TEST_F(receiver_follow_nodes, a_port_chosen_by_hand_is_not_followed_from_and_learns_its_device_anew) {
    const std::wstring line = line_name();
    add_node(ch340_id, line, L"USB-SERIAL CH340", ch340_hardware);
    open_and_learn(line, ch340_id);
    close_port();

    // Typed into the port field: a name that is not there.
    const std::wstring typed = name_of_nothing();
    cfg_port.set_string(narrow(typed).c_str());
    port_chosen_by_hand();
    EXPECT_FALSE(remembered_receiver().known()) << "the receiver of another port is still remembered";
    host.clear_lines();
    open_port();
    pump_for(quiet_period_ms);
    EXPECT_EQ(configured(), typed) << "followed from a port chosen by hand";
    EXPECT_FALSE(g_port.IsOpen());

    // Chosen from the list: the line's second name, another device's.
    remove_node(ch340_id);
    const std::wstring chosen = line_name();
    add_node(ftdi_id, chosen, L"USB Serial Port", ftdi_hardware);
    cfg_port.set_string(narrow(chosen).c_str());
    port_chosen_by_hand();
    open_and_learn(chosen, ftdi_id);
    EXPECT_EQ(remembered_receiver().vendor, 0x0403);

    // The port the receiver was last seen on, chosen again, keeps it.
    port_chosen_by_hand();
    EXPECT_STREQ(remembered_receiver().instance_id, ftdi_id);
}

// A port of no device record (this pseudo-terminal under the simulator's own name) has no identity.
TEST_F(receiver_follow_nodes, a_port_without_a_device_record_learns_nothing) {
    const receiver_identity before = identity_of(ftdi_id, ftdi_hardware, L"USB Serial Port (COM4)", L"COM4", 0x0403, 0x6001);
    remember_receiver(before);
    const std::wstring line = line_name();
    add_node(ch340_id, name_of_nothing(), L"USB-SERIAL CH340", ch340_hardware);
    cfg_port.set_string(narrow(line).c_str());
    open_port();
    ASSERT_TRUE(wait_for_line("foo_kavu: OK received"));
    pump_for(quiet_period_ms);
    EXPECT_STREQ(remembered_receiver().instance_id, ftdi_id);
    EXPECT_STREQ(remembered_receiver().last_port, L"COM4");
}

// The device notifications: an arrival while the port is lost probes at once, however long the
// recovery would wait; the removal of the open port's device is its loss at once.
TEST_F(receiver_follow_nodes, a_com_port_arrival_while_lost_reopens_at_once_with_the_wait_at_its_cap) {
    const std::wstring com = sim_client::com_name();
    add_node(ch340_id, com, L"USB-SERIAL CH340", ch340_hardware);
    g_recovery_timing.first_delay_ms = 60000;
    g_recovery_timing.probe_interval_ms = 60000;
    g_recovery_timing.max_delay_ms = 60000;
    open_and_learn(com, ch340_id);

    host.clear_lines();
    ASSERT_TRUE(sim.unplug());
    ASSERT_TRUE(wait_for_line("Error: foo_kavu: lost port " + narrow(com), arrival_timeout_ms));
    ASSERT_TRUE(port_recovery_active());
    ASSERT_TRUE(sim.replug());
    pump_for(500);
    EXPECT_FALSE(has_line("foo_kavu: " + narrow(com) + " opened successfully")) << "reopened without the arrival";

    device_broadcast arrival = broadcast_of(ch340_id);
    const DWORD sent = GetTickCount();
    SendMessageW(g_receiver_window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
    ASSERT_TRUE(wait_for_line("foo_kavu: OK received", 5000)) << "the arrival did not reopen the port";
    EXPECT_LT(GetTickCount() - sent, 5000u);
    EXPECT_TRUE(has_line("foo_kavu: " + narrow(com) + " opened successfully"));
    expect_a_code_fires();
}

TEST_F(receiver_follow_nodes, the_removal_of_the_open_ports_device_is_its_loss_at_once_and_no_other_is) {
    const std::wstring com = sim_client::com_name();
    add_node(ch340_id, com, L"USB-SERIAL CH340", ch340_hardware);
    open_and_learn(com, ch340_id);
    const std::string lost = "Error: foo_kavu: lost port " + narrow(com);

    const struct {
        const char* name;
        WPARAM event;
        std::wstring instance;
        bool loss;
    } cases[] = {
        {"another device removed", DBT_DEVICEREMOVECOMPLETE, ftdi_id, false},
        {"another socket of the model removed", DBT_DEVICEREMOVECOMPLETE, ch340_other_socket, false},
        {"the device arrived", DBT_DEVICEARRIVAL, ch340_id, false},
        {"the device removed, in the case of the system's paths", DBT_DEVICEREMOVECOMPLETE,
         L"usb\\vid_1a86&pid_7523\\5&2a3b4c5d&0&2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.clear_lines();
        device_broadcast message = broadcast_of(c.instance);
        SendMessageW(g_receiver_window, WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(&message));
        // Sent, so handled on return: the line is there or not at once.
        EXPECT_EQ(has_line(lost), c.loss);
        EXPECT_EQ(g_port.IsOpen(), !c.loss);
    }
    EXPECT_TRUE(port_recovery_active()) << "the loss is recovered from as any";
}

// The registration that brings those messages, on the receiver window, and its end.
namespace {
HWND g_registered_window = nullptr;
GUID g_registered_class = {};
DWORD g_registered_flags = 0;
int g_unregistered = 0;
HDEVNOTIFY WINAPI recording_register(HANDLE recipient, LPVOID filter, DWORD flags) {
    g_registered_window = static_cast<HWND>(recipient);
    const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    if (f->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) g_registered_class = f->dbcc_classguid;
    g_registered_flags = flags;
    return system_win32.RegisterDeviceNotificationW(recipient, filter, flags);
}
BOOL WINAPI recording_unregister(HDEVNOTIFY handle) {
    ++g_unregistered;
    return system_win32.UnregisterDeviceNotification(handle);
}
}  // namespace

TEST_F(receiver_follow_nodes, the_receiver_window_is_registered_for_com_ports_until_it_goes) {
    g_win32.RegisterDeviceNotificationW = recording_register;
    g_win32.UnregisterDeviceNotification = recording_unregister;
    {
        test_receiver_window window{L"kavu_receiver_follow_registered"};
        ASSERT_NE(window.get(), nullptr);
        g_receiver_window = window.get();
        start_device_watch();
        EXPECT_EQ(g_registered_window, window.get());
        const GUID comport = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
        EXPECT_EQ(std::memcmp(&g_registered_class, &comport, sizeof comport), 0);
        EXPECT_EQ(g_registered_flags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
        EXPECT_EQ(g_unregistered, 0);
    }
    // Destroyed: unregistered on its way out.
    EXPECT_EQ(g_unregistered, 1);
    g_win32 = system_win32;
    g_receiver_window = made.get();
}
