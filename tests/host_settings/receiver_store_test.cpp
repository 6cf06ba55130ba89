// The remembered receiver's record: written after the bindings only while there is something to keep
// (an identity, or following turned off), read back whole, and refused whole in any other form, with
// one console line, no identity to follow and the other records untouched. A refused record goes back
// byte for byte at the next save, until the remembered receiver is changed.
#include "config_support.h"
#include "settings/bindings.h"
#include "settings/receiver_identity.h"
#include "tests/support/fake_host.h"

#include <cwchar>
#include <string>

namespace {

constexpr const char* receiver_guid = "B1D8CD59-3821-45FB-8ADF-E1EBA73D0748";
constexpr const char* bindings_guid = "61C58C9C-7407-464D-A2C3-E96251B7774A";
// Three ways for a stored record to fail, each with its own line: a form that is refused but kept,
// a record cut off by the end of the data, and one longer than may be kept. Only the first
// promises to keep it.
constexpr const char* kept_line =
    "foo_kavu: the stored receiver could not be read; it is not followed, and it is kept as it is until another "
    "receiver is learned";
constexpr const char* cut_line = "foo_kavu: the stored receiver could not be read; it is not followed";
constexpr const char* too_long_line =
    "foo_kavu: the stored receiver could not be read and is too long to keep; it is not followed";

receiver_identity identity_of(const std::wstring& instance, const std::wstring& hardware, const std::wstring& friendly,
                              const std::wstring& port, unsigned short vendor, unsigned short product) {
    // Zeroed first, and each copy stops one short of the array, so a text that fills its field
    // still ends in a NUL, which wcsncpy alone would not add.
    receiver_identity id{};
    std::wcsncpy(id.instance_id, instance.c_str(), receiver_identity::id_chars - 1);
    std::wcsncpy(id.hardware_id, hardware.c_str(), receiver_identity::id_chars - 1);
    std::wcsncpy(id.friendly, friendly.c_str(), receiver_identity::name_chars - 1);
    std::wcsncpy(id.last_port, port.c_str(), receiver_identity::port_chars - 1);
    id.vendor = vendor;
    id.product = product;
    return id;
}

// The same receiver as ch340_payload() spells out in bytes; the two have to be changed together.
receiver_identity ch340() {
    return identity_of(L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", L"USB\\VID_1A86&PID_7523&REV_0264",
                       L"USB-SERIAL CH340 (COM3)", L"COM3", 0x1A86, 0x7523);
}

// Low byte first, whatever the machine: 0x1A86 becomes 86 1A.
bytes le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// A counted UTF-16 text as the record holds it.
bytes text16(const std::wstring& text) {
    bytes out = le16(static_cast<std::uint16_t>(text.size()));
    for (wchar_t c : text) {
        const bytes unit = le16(static_cast<std::uint16_t>(c));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The fixed part is 4 + 1 + 1 + 2 + 2 = 10 bytes, followed by the four counted texts in this
// order. With all texts empty the payload is 10 + 4 * 2 = 18 bytes. Nothing is checked here, so
// that the tests can build forms the reader must refuse.
bytes payload_of(std::uint32_t version, std::uint8_t flags, std::uint8_t reserved, std::uint16_t vendor,
                 std::uint16_t product, const std::wstring& instance, const std::wstring& hardware,
                 const std::wstring& friendly, const std::wstring& port) {
    return concat({le32(version), {flags, reserved}, le16(vendor), le16(product), text16(instance), text16(hardware),
                   text16(friendly), text16(port)});
}

// Flag bit 0 means that following is turned off, so the default of 0 is a receiver that is
// followed.
bytes ch340_payload(std::uint8_t flags = 0) {
    return payload_of(1, flags, 0, 0x1A86, 0x7523, L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2",
                      L"USB\\VID_1A86&PID_7523&REV_0264", L"USB-SERIAL CH340 (COM3)", L"COM3");
}

// Texts are compared up to their terminators; what lies behind them in the arrays does not count.
bool same(const receiver_identity& a, const receiver_identity& b) {
    return std::wcscmp(a.instance_id, b.instance_id) == 0 && std::wcscmp(a.hardware_id, b.hardware_id) == 0 &&
           std::wcscmp(a.friendly, b.friendly) == 0 && std::wcscmp(a.last_port, b.last_port) == 0 &&
           a.vendor == b.vendor && a.product == b.product;
}

// The remembered receiver, the switch and the bindings are global and outlive a test, so
// TearDown() puts them back before the base class does its own part. Otherwise the next test would
// start with a longer configuration.
class receiver_store : public settings_test {
protected:
    fake_host host;
    void SetUp() override { host.install(); }
    void TearDown() override {
        forget_receiver();
        set_follow_receiver(true);
        cfg_bindings.clear();
        settings_test::TearDown();
    }
    // Reads data as the player would at its start. An exception, as data cut short may cause, is
    // swallowed on purpose: the tests judge the load by the state and the console lines it leaves.
    static void load(const bytes& data) {
        memory_reader source(data);
        abort_never abort;
        try {
            cfg_var::config_read(&source, abort);
        } catch (const std::exception&) {
        }
    }
};

}  // namespace

TEST_F(receiver_store, without_a_receiver_and_with_following_on_the_configuration_stays_what_it_was) {
    const bytes before = write_configuration();
    // The size with no binding and no receiver record. The sizes expected in the tests below build
    // on it.
    ASSERT_EQ(before.size(), 409u);
    // Both the identity and the switch are changed and put back. What counts is the state at the
    // time of saving, not that something was once set.
    remember_receiver(ch340());
    forget_receiver();
    set_follow_receiver(false);
    set_follow_receiver(true);
    EXPECT_EQ(write_configuration(), before);
    // An identity without an instance ID is none.
    receiver_identity no_id = ch340();
    // The hardware ID, the names and the numbers stay filled in; the instance ID alone decides
    // whether there is an identity.
    no_id.instance_id[0] = L'\0';
    remember_receiver(no_id);
    EXPECT_FALSE(remembered_receiver().known());
    EXPECT_EQ(write_configuration(), before);
}

TEST_F(receiver_store, the_record_follows_the_bindings_byte_for_byte) {
    t_binding binding{};
    binding.code[0] = 0x20;
    binding.kind = t_binding::eleven;
    ASSERT_TRUE(cfg_bindings.add(binding));
    const bytes with_bindings = write_configuration();
    // One binding adds a record: 20 bytes ahead of the payload and 36 of payload, 465 bytes in
    // all.
    ASSERT_EQ(with_bindings.size(), 409u + 20 + 36);
    remember_receiver(ch340());
    const bytes out = write_configuration();
    ASSERT_GT(out.size(), with_bindings.size());
    EXPECT_EQ(bytes(out.begin(), out.begin() + with_bindings.size()), with_bindings) << "the records before it changed";
    const bytes tail(out.begin() + with_bindings.size(), out.end());
    EXPECT_EQ(tail, record(receiver_guid, ch340_payload()));
    // The head spelled out: version 1, flags 0, reserved 0, VID 1A86, PID 7523, then 36 units of the ID.
    const bytes head = {1, 0, 0, 0, 0, 0, 0x86, 0x1A, 0x23, 0x75, 36, 0, 'U', 0, 'S', 0, 'B', 0, '\\', 0};
    // Makes sure the range compared next lies inside tail; it skips the 20 bytes ahead of the
    // payload.
    ASSERT_GE(tail.size(), 20u + head.size());
    EXPECT_EQ(bytes(tail.begin() + 20, tail.begin() + 20 + head.size()), head);

    set_follow_receiver(false);
    EXPECT_EQ(write_configuration(), concat({with_bindings, record(receiver_guid, ch340_payload(1))}));
    // Only the switch: off, with no identity.
    forget_receiver();
    // The record is written although all its texts are empty, because leaving it out would turn
    // following on again at the next load.
    EXPECT_EQ(write_configuration(),
              concat({with_bindings, record(receiver_guid, payload_of(1, 1, 0, 0, 0, L"", L"", L"", L""))}));
}

// Every text at its bound reads back whole; one past it is cut to the bound when remembered.
TEST_F(receiver_store, texts_up_to_their_bounds_survive_save_and_load_and_longer_ones_are_cut) {
    const std::wstring id(200, L'I'), hw(200, L'H'), name(255, L'\x00E9'), port(15, L'P');
    const receiver_identity longest = identity_of(id, hw, name, port, 0xFFFF, 0x0001);
    remember_receiver(longest);
    set_follow_receiver(false);
    const bytes stored = write_configuration();
    // The longest payload is 10 bytes of fixed part, 8 of counts and 2 * (200 + 200 + 255 + 15) =
    // 1340 of text, which makes 1358. If a bound changes, max_record_bytes has to change with it.
    EXPECT_EQ(stored.size(), 409u + 20 + cfg_receiver_t::max_record_bytes);

    // The identity and the switch are set to the opposite of what was stored, so the checks below
    // can pass only if load() brought both back.
    forget_receiver();
    set_follow_receiver(true);
    load(stored);
    EXPECT_TRUE(same(remembered_receiver(), longest));
    EXPECT_FALSE(follow_receiver());
    EXPECT_FALSE(remembered_receiver_unreadable());
    EXPECT_EQ(write_configuration(), stored) << "load and save changed the record";
    EXPECT_TRUE(host.lines().empty());

    // Fields that fill their whole room, unterminated: each is cut to its bound and terminated.
    receiver_identity over{};
    // Every element is filled, the last one too, so reading up to a NUL would run out of the
    // array. The copy has to go by the size of the field.
    for (wchar_t& c : over.instance_id) c = L'X';
    for (wchar_t& c : over.hardware_id) c = L'Y';
    for (wchar_t& c : over.friendly) c = L'F';
    for (wchar_t& c : over.last_port) c = L'C';
    remember_receiver(over);
    EXPECT_EQ(std::wcslen(remembered_receiver().instance_id), 200u);
    EXPECT_EQ(std::wcslen(remembered_receiver().hardware_id), 200u);
    EXPECT_EQ(std::wcslen(remembered_receiver().friendly), 255u);
    EXPECT_EQ(std::wcslen(remembered_receiver().last_port), 15u);
}

TEST_F(receiver_store, a_record_of_another_version_or_damaged_is_refused_whole_never_followed_and_kept) {
    const bytes good = ch340_payload();
    const std::wstring id = L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2";
    // Each payload breaks one rule of the form: its length, version, flags, reserved byte, bounds,
    // or the agreement between its parts. The good payload is 204 bytes long and its last 10 are
    // the port text, so the case with a count past the end swaps those for a count of 400 units
    // with only 8 bytes behind it.
    const struct {
        const char* name;
        bytes payload;
    } cases[] = {
        {"empty", {}},
        {"shorter than its header", {1, 0, 0, 0, 0, 0, 0x86, 0x1A, 0x23}},
        {"the header alone", {1, 0, 0, 0, 0, 0, 0x86, 0x1A, 0x23, 0x75}},
        {"version 0", concat({le32(0), bytes(good.begin() + 4, good.end())})},
        {"version 2", concat({le32(2), bytes(good.begin() + 4, good.end())})},
        {"an unknown flag", payload_of(1, 2, 0, 0x1A86, 0x7523, id, L"H", L"N", L"COM3")},
        {"the reserved byte set", payload_of(1, 0, 1, 0x1A86, 0x7523, id, L"H", L"N", L"COM3")},
        {"the last text cut short", bytes(good.begin(), good.end() - 1)},
        {"one byte too many", concat({good, {0}})},
        {"a count past the end", concat({bytes(good.begin(), good.end() - 10), le16(400), bytes(8, 'C')})},
        {"an instance ID of 201 units", payload_of(1, 0, 0, 1, 2, std::wstring(201, L'I'), L"", L"", L"COM3")},
        {"a hardware ID of 201 units", payload_of(1, 0, 0, 1, 2, id, std::wstring(201, L'H'), L"", L"COM3")},
        {"a friendly name of 256 units", payload_of(1, 0, 0, 1, 2, id, L"", std::wstring(256, L'N'), L"COM3")},
        {"a port of 16 units", payload_of(1, 0, 0, 1, 2, id, L"", L"", std::wstring(16, L'P'))},
        {"a NUL inside the instance ID", payload_of(1, 0, 0, 1, 2, std::wstring(L"USB\\A") + L'\0' + L"B", L"", L"", L"COM3")},
        {"an identity never seen on a port", payload_of(1, 0, 0, 0x1A86, 0x7523, id, L"", L"", L"")},
        {"no instance ID but a friendly name", payload_of(1, 0, 0, 0, 0, L"", L"", L"USB-SERIAL CH340", L"")},
        {"no instance ID but a vendor", payload_of(1, 1, 0, 0x1A86, 0, L"", L"", L"", L"")},
        {"far longer than any valid form", concat({good, bytes(5000, 0x33)})},
    };
    reset_settings_to_defaults();
    // The loads below set the code length to 6, so the configuration to compare with has to hold
    // it too. The 9600 they also load has to equal the default, since it is not set here.
    cfg_codelength = 6;
    const bytes fourteen = write_configuration();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_settings_to_defaults();
        // A known receiver with following off is in place before the load, so a refusal has to
        // clear the one and turn the other back on. Doing nothing would not pass.
        remember_receiver(ch340());
        set_follow_receiver(false);
        host.clear_lines();
        // Records on both sides of it: the load goes on past the refused one.
        load(concat({record(guids::baudrate, le32(9600)), record(receiver_guid, c.payload),
                     record(guids::codelength, le32(6))}));
        EXPECT_FALSE(remembered_receiver().known()) << "an unreadable record would be followed";
        EXPECT_TRUE(remembered_receiver_unreadable());
        EXPECT_TRUE(follow_receiver());
        EXPECT_EQ(static_cast<int>(cfg_codelength), 6);
        EXPECT_EQ(host.lines(), std::vector<std::string>{kept_line});

        // The refused payload is expected back with its own length and bytes, even when it is
        // empty, behind the records that were read.
        const bytes expected = concat({fourteen, record(receiver_guid, c.payload)});
        const bytes saved = write_configuration();
        EXPECT_EQ(saved, expected);
        // A second round through load and save: a kept record must not change or get lost however
        // often it is carried along. The reset also puts the code length back, so the 6 has to
        // come from the saved data.
        reset_settings_to_defaults();
        load(saved);
        EXPECT_FALSE(remembered_receiver().known());
        EXPECT_EQ(write_configuration(), expected);
    }
    // The good payload is taken.
    host.clear_lines();
    // The record kept from the last case is still there, and a readable one has to take its place.
    // The code length stays 6, so the comparison with fourteen holds.
    load(record(receiver_guid, good));
    EXPECT_TRUE(same(remembered_receiver(), ch340()));
    EXPECT_FALSE(remembered_receiver_unreadable());
    EXPECT_TRUE(host.lines().empty());
    EXPECT_EQ(write_configuration(), concat({fourteen, record(receiver_guid, good)}));
}

// Until the remembered receiver changes: the kavu page's reset and a switch set as it is keep the record.
TEST_F(receiver_store, a_kept_record_goes_once_the_receiver_or_the_switch_changes) {
    // A version this reader does not know, with 40 bytes it cannot make sense of.
    const bytes newer = concat({le32(2), bytes(40, 0xA5)});
    const bytes fourteen = write_configuration();
    const bytes with_newer = concat({fourteen, record(receiver_guid, newer)});
    const struct {
        const char* name;
        // Plain function pointers are enough, as the lambdas capture nothing.
        void (*change)();
        bytes after;
    } changes[] = {
        {"another receiver learned", [] { remember_receiver(ch340()); },
         concat({fourteen, record(receiver_guid, ch340_payload())})},
        {"forgotten", [] { forget_receiver(); }, fourteen},
        {"following turned off", [] { set_follow_receiver(false); },
         concat({fourteen, record(receiver_guid, payload_of(1, 1, 0, 0, 0, L"", L"", L"", L""))})},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        load(record(receiver_guid, newer));
        // After a refused load the switch already reads as on, so setting it on is no change and
        // must not drop the kept record.
        set_follow_receiver(true);  // as it reads
        reset_settings_to_defaults();
        EXPECT_EQ(write_configuration(), with_newer) << "what changed nothing dropped the record";
        c.change();
        EXPECT_FALSE(remembered_receiver_unreadable());
        EXPECT_EQ(write_configuration(), c.after);
        // Undoes both things a case may have changed. Forgetting alone would leave the switch off
        // after the last case, and its record with it.
        forget_receiver();
        set_follow_receiver(true);
    }
    // A later record that this build reads replaces the kept one.
    load(record(receiver_guid, newer));
    load(record(receiver_guid, ch340_payload()));
    EXPECT_TRUE(same(remembered_receiver(), ch340()));
    EXPECT_EQ(write_configuration(), concat({fourteen, record(receiver_guid, ch340_payload())}));
    host.clear_lines();
}

TEST_F(receiver_store, a_record_too_long_to_keep_or_cut_by_the_end_has_its_own_line_and_is_left_out) {
    const bytes fourteen = write_configuration();
    remember_receiver(ch340());
    // One byte over the limit. The record behind it must still be read, so the long one has to be
    // skipped by its full length and not merely abandoned.
    load(concat({record(receiver_guid, bytes(cfg_kept_var::max_kept_bytes + 1, 0x5C)), record(guids::codelength, le32(6))}));
    EXPECT_FALSE(remembered_receiver().known());
    EXPECT_EQ(static_cast<int>(cfg_codelength), 6);
    EXPECT_EQ(host.lines(), std::vector<std::string>{too_long_line});
    // Back to the value fourteen was written with; the load set it to 6.
    cfg_codelength = 4;
    EXPECT_EQ(write_configuration(), fourteen);

    remember_receiver(ch340());
    const bytes stored = write_configuration();
    // The stored data is 409 + 20 + 204 = 633 bytes, so the cuts leave 632 and 603. Both fall
    // inside the receiver's payload, which starts at 429, and the records before it stay complete.
    for (std::size_t cut : {stored.size() - 1, stored.size() - 30}) {
        SCOPED_TRACE(cut);
        host.clear_lines();
        // Remembered again each time, because the load before it has cleared the receiver and the
        // check below would otherwise prove nothing.
        remember_receiver(ch340());
        load(bytes(stored.begin(), stored.begin() + cut));
        EXPECT_FALSE(remembered_receiver().known());
        EXPECT_EQ(host.lines(), std::vector<std::string>{cut_line});
        // Keeping the part that was read would write a damaged record at the next save, so it is
        // dropped whole.
        EXPECT_EQ(write_configuration(), fourteen) << "a part of a record was kept";
    }
}

// The player reads the configuration before its services are available: the line waits for the start.
TEST_F(receiver_store, the_line_of_a_load_before_the_console_comes_at_the_start_once) {
    host_log::set_services_available(false);
    load(record(receiver_guid, le32(3)));
    host_log::set_services_available(true);
    // Turning services on prints nothing by itself; the line waits for
    // report_unreadable_receiver().
    EXPECT_TRUE(host.lines().empty());
    report_unreadable_receiver();
    // The second call must stay silent, because the line counts as reported after the first.
    report_unreadable_receiver();
    EXPECT_EQ(host.lines(), std::vector<std::string>{kept_line});
}
