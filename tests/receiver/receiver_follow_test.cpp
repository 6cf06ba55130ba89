// The rules that pick the port of the remembered receiver among the present ones, strictest first.
#include "receiver/receiver_follow.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Builds one present port for the table. A vendor and product of 0 stand for a port that has
// neither, as the modem entries do.
port_device device(const wchar_t* port, const wchar_t* instance, unsigned short vendor, unsigned short product) {
    port_device d{};
    // The copy stops one short of the array and the struct starts zeroed, so even a name that is
    // too long stays terminated.
    std::wcsncpy(d.port, port, port_device::port_chars - 1);
    std::wcsncpy(d.instance_id, instance, port_device::id_chars - 1);
    d.vendor = vendor;
    d.product = product;
    return d;
}

receiver_identity remembered(const wchar_t* instance, unsigned short vendor, unsigned short product) {
    receiver_identity r{};
    std::wcsncpy(r.instance_id, instance, receiver_identity::id_chars - 1);
    // The cases pass this same port as the configured one, once in lower case.
    std::wcsncpy(r.last_port, L"COM3", receiver_identity::port_chars - 1);
    r.vendor = vendor;
    r.product = product;
    return r;
}

// A CH340 on a socket (no serial number of its own) and an FTDI adapter with one.
constexpr const wchar_t* ch340_socket2 = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2";
// Differs from ch340_socket2 only in the last number: the same model on another socket, so the ID
// no longer matches and only the model can.
constexpr const wchar_t* ch340_socket4 = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&4";
constexpr const wchar_t* ch340_other_hub = L"USB\\VID_1A86&PID_7523\\6&11AA22BB&0&1";
// The last part holds no ampersand, unlike the CH340 IDs, where it reads like 5&2A3B4C5D&0&2. That
// marks a serial number of the device's own, which rules out following by model.
constexpr const wchar_t* ftdi_a = L"USB\\VID_0403&PID_6001\\A9XYZ12";
constexpr const wchar_t* ftdi_b = L"USB\\VID_0403&PID_6001\\B7QRS34";
// Not a USB device. Its zero vendor and product must not count as a match for a remembered
// identity that also holds zeros.
constexpr const wchar_t* modem = L"ACPI\\PNP0501\\1";

}  // namespace

// Each row sets one remembered receiver against a list of present ports. An equal instance ID
// wins, whatever its case; failing that, a socket-made ID may follow its model, but only when
// exactly one such device is present. With ch340_socket2 remembered, ch340_socket4 alone on COM7
// is followed, while a second CH340 on COM8 makes the answer none.
TEST(receiver_follow, the_rules_follow_the_same_device_then_the_only_one_of_its_model_and_never_guess) {
    const struct {
        const char* name;
        receiver_identity remembered;
        // While this port is present, nothing is followed, even if the remembered device sits on
        // COM7. The name is matched without regard to case, so com3 finds COM3.
        const wchar_t* configured;
        // Order matters in the row with two CH340s: the other one comes first, on COM5, so taking
        // the first device of the model would fail. The last row's empty list passes a count of 0.
        std::vector<port_device> present;
        follow_choice::kind_t kind;
        // Null exactly in the rows whose kind is none; the checks below branch on it.
        const wchar_t* port;  // the port chosen, for a follow
    } cases[] = {
        {"nothing remembered", receiver_identity{}, L"COM3", {device(L"COM7", ch340_socket2, 0x1A86, 0x7523)},
         follow_choice::none, nullptr},
        {"the same instance ID on another port", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3",
         {device(L"COM1", modem, 0, 0), device(L"COM7", ch340_socket2, 0x1A86, 0x7523)}, follow_choice::same_device,
         L"COM7"},
        {"the same instance ID in another case", remembered(ftdi_a, 0x0403, 0x6001), L"COM3",
         {device(L"COM9", L"usb\\vid_0403&pid_6001\\a9xyz12", 0x0403, 0x6001)}, follow_choice::same_device, L"COM9"},
        {"the same instance ID beside another of its model", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3",
         {device(L"COM5", ch340_other_hub, 0x1A86, 0x7523), device(L"COM7", ch340_socket2, 0x1A86, 0x7523)},
         follow_choice::same_device, L"COM7"},
        {"a socket-made ID, the only one of its model on another socket", remembered(ch340_socket2, 0x1A86, 0x7523),
         L"COM3", {device(L"COM1", modem, 0, 0), device(L"COM7", ch340_socket4, 0x1A86, 0x7523)},
         follow_choice::by_model, L"COM7"},
        {"a socket-made ID, two of its model", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3",
         {device(L"COM7", ch340_socket4, 0x1A86, 0x7523), device(L"COM8", ch340_other_hub, 0x1A86, 0x7523)},
         follow_choice::none, nullptr},
        {"a socket-made ID, none of its model", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3",
         {device(L"COM1", modem, 0, 0), device(L"COM7", ftdi_a, 0x0403, 0x6001)}, follow_choice::none, nullptr},
        {"a socket-made ID, a model of the same vendor only", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3",
         {device(L"COM7", L"USB\\VID_1A86&PID_55D4\\5&2A3B4C5D&0&4", 0x1A86, 0x55D4)}, follow_choice::none, nullptr},
        {"a serial number of its own: another of the model is another device", remembered(ftdi_a, 0x0403, 0x6001),
         L"COM3", {device(L"COM7", ftdi_b, 0x0403, 0x6001)}, follow_choice::none, nullptr},
        {"the configured port present as another device", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3",
         {device(L"COM3", modem, 0, 0), device(L"COM7", ch340_socket2, 0x1A86, 0x7523)}, follow_choice::none, nullptr},
        {"the configured port present in another case", remembered(ch340_socket2, 0x1A86, 0x7523), L"com3",
         {device(L"COM3", modem, 0, 0), device(L"COM7", ch340_socket2, 0x1A86, 0x7523)}, follow_choice::none, nullptr},
        {"an instance ID of the wrong form is no socket-made one", remembered(L"USB\\VID_1A86&PID_7523", 0x1A86, 0x7523),
         L"COM3", {device(L"COM7", ch340_socket4, 0x1A86, 0x7523)}, follow_choice::none, nullptr},
        {"no vendor and product remembered", remembered(ch340_socket2, 0, 0), L"COM3",
         {device(L"COM1", modem, 0, 0)}, follow_choice::none, nullptr},
        {"no present ports", remembered(ch340_socket2, 0x1A86, 0x7523), L"COM3", {}, follow_choice::none, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const follow_choice choice =
            choose_followed_port(c.remembered, c.configured, c.present.data(), c.present.size());
        EXPECT_EQ(choice.kind, c.kind);
        if (c.port) {
            // Fatal, unlike the checks around it, because the next line dereferences the device. A
            // failure here also ends the remaining cases.
            ASSERT_NE(choice.device, nullptr);
            EXPECT_STREQ(choice.device->port, c.port);
        } else {
            // A choice of none must carry no device, so a caller can't pick up a rejected
            // candidate.
            EXPECT_EQ(choice.device, nullptr);
        }
    }
}
