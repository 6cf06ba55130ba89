// The bindings' record: written after the fourteen only while there is a binding, read back whole, and
// refused whole in any other form, with one console line and the fourteen untouched. A refused record
// goes back byte for byte at the next save, until the bindings are changed.
#include "config_support.h"
#include "settings/bindings.h"
#include "tests/support/fake_host.h"

#include <functional>

namespace {

// The GUID as text, in the form that record() takes. It is the same GUID as stored::bindings in
// the end-to-end tests, so the two have to change together.
constexpr const char* bindings_guid = "61C58C9C-7407-464D-A2C3-E96251B7774A";
// Expected when a whole record is refused but is short enough to keep, so that the next save
// writes it back.
constexpr const char* kept_line =
    "foo_kavu: the stored buttons could not be read; none are used, and they are kept as they are until the buttons "
    "are changed";
// Expected when the configuration ends inside the record. What is left of it is not kept, so the
// line promises nothing about keeping.
constexpr const char* cut_line = "foo_kavu: the stored buttons could not be read; none are used";
// Expected when a refused record is longer than cfg_kept_var::max_kept_bytes and is therefore
// dropped.
constexpr const char* too_long_line =
    "foo_kavu: the stored buttons could not be read and are too long to keep; none are used";

// {8DEBC44E-EDA2-48D4-8696-31FC29D1F383}, the player's play or pause
constexpr GUID play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};

// A binding of a main menu command with a four-byte code that counts up from first: 0x20 gives 20
// 21 22 23. The value initialisation leaves the last four code bytes and the slot zero, and the
// stored form has those zeros too.
t_binding menu_binding(std::uint8_t first, const GUID& command, bool repeats) {
    t_binding b{};
    for (unsigned i = 0; i < 4; ++i) b.code[i] = static_cast<std::uint8_t>(first + i);
    b.kind = t_binding::main_menu;
    b.command = command;
    b.flags = repeats ? t_binding::repeats_while_held : 0;
    return b;
}

// A binding to one of the eleven slots, 0 to 10, with all eight code bytes in use. Its command
// stays the zero GUID and its flags stay 0.
t_binding eleven_binding(std::uint8_t first, unsigned slot) {
    t_binding b{};
    for (unsigned i = 0; i < 8; ++i) b.code[i] = static_cast<std::uint8_t>(first + i);
    b.kind = t_binding::eleven;
    b.slot = static_cast<std::uint8_t>(slot);
    return b;
}

// The 28 stored bytes of a binding, built here by hand so that the library's writer is checked
// against something other than itself: 8 of code, then kind, slot, flags and a zero byte, then 16
// of GUID. The GUID's text takes 36 characters and a terminator, which fits the 40.
bytes binding_bytes(const t_binding& b) {
    bytes out(b.code, b.code + 8);
    out.insert(out.end(), {b.kind, b.slot, b.flags, 0});
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(b.command.Data1),
                  b.command.Data2, b.command.Data3, b.command.Data4[0], b.command.Data4[1], b.command.Data4[2],
                  b.command.Data4[3], b.command.Data4[4], b.command.Data4[5], b.command.Data4[6], b.command.Data4[7]);
    const bytes guid = guid_bytes(text);
    out.insert(out.end(), guid.begin(), guid.end());
    return out;
}

// Version and count are written as given and not derived from items, so that a test can build a
// payload whose header disagrees with its body. A matching payload is 8 + 28 * count bytes long.
bytes payload_of(std::uint32_t version, std::uint32_t count, const std::vector<t_binding>& items) {
    bytes out = concat({le32(version), le32(count)});
    for (const t_binding& b : items) {
        const bytes one = binding_bytes(b);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Compares all eight code bytes, so a four-byte code must also come back with its trailing zeros.
bool same(const t_binding& a, const t_binding& b) {
    return std::memcmp(a.code, b.code, 8) == 0 && a.kind == b.kind && a.slot == b.slot && a.flags == b.flags &&
           guid_equal(a.command, b.command);
}

class bindings_store : public settings_test {
protected:
    fake_host host;
    void SetUp() override { host.install(); }
    // The bindings are shared by the whole program and the settings' reset leaves them alone, so
    // they are cleared here. This also drops a kept record, which would otherwise turn up in the
    // next test's configuration.
    void TearDown() override {
        cfg_bindings.clear();
        settings_test::TearDown();
    }
    // Reads data as a whole configuration. An exception from the read is swallowed, because the
    // tests look at what was loaded up to that point, for instance from a configuration that is
    // cut short.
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

TEST_F(bindings_store, without_bindings_the_configuration_is_the_fourteen_records_and_nothing_more) {
    const bytes before = write_configuration();
    // Fourteen records have 14 * 20 = 280 bytes of GUIDs and lengths, which leaves 129 bytes of
    // payload at the default values.
    ASSERT_EQ(before.size(), 409u);
    ASSERT_TRUE(cfg_bindings.add(menu_binding(0x20, play_or_pause, false)));
    // An empty list that once held a binding must write no record at all, not a record with a
    // count of 0.
    ASSERT_TRUE(cfg_bindings.remove(0));
    EXPECT_EQ(write_configuration(), before);
}

TEST_F(bindings_store, the_record_follows_the_fourteen_byte_for_byte) {
    changed_values().apply();
    const bytes fourteen = write_configuration();
    const t_binding a = menu_binding(0x20, play_or_pause, true);
    const t_binding b = eleven_binding(0x90, t_ircodes::mute);
    ASSERT_TRUE(cfg_bindings.add(a));
    ASSERT_TRUE(cfg_bindings.add(b));

    const bytes out = write_configuration();
    // The added record is 20 bytes of GUID and length, 8 of version and count, and 28 for each of
    // the two bindings: 84 in all.
    ASSERT_EQ(out.size(), fourteen.size() + 20 + 8 + 2 * 28);
    EXPECT_EQ(bytes(out.begin(), out.begin() + fourteen.size()), fourteen) << "the fourteen records changed";
    // Spelled out instead of built with binding_bytes, so that this test fixes the stored format
    // itself. The first binding has kind 1, slot 0 and flags 1, and its GUID has the first three
    // fields in little-endian order: 8DEBC44E is stored as 4E C4 EB 8D. The second has kind 0,
    // slot 10 for mute, and a zero GUID. A change to these bytes makes configurations already
    // saved unreadable.
    const bytes expected = record(bindings_guid, concat({le32(1), le32(2),
        {0x20, 0x21, 0x22, 0x23, 0, 0, 0, 0, 1, 0, 1, 0, 0x4E, 0xC4, 0xEB, 0x8D, 0xA2, 0xED, 0xD4, 0x48, 0x86, 0x96,
         0x31, 0xFC, 0x29, 0xD1, 0xF3, 0x83},
        {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(bytes(out.begin() + fourteen.size(), out.end()), expected);
}

TEST_F(bindings_store, bindings_read_back_whole_up_to_the_bound_of_64) {
    std::vector<t_binding> written;
    // Mixes both kinds and gives each binding its own first code byte, so that a swapped or lost
    // entry shows. For i = 12 it is an eleven binding with slot 1; for i = 4 it is a menu binding
    // that repeats, with Data1 raised by 4.
    for (unsigned i = 0; i < t_bindings::max_count; ++i) {
        GUID g = play_or_pause;
        g.Data1 += i;
        written.push_back(i % 3 == 0 ? eleven_binding(static_cast<std::uint8_t>(i), i % 11)
                                     : menu_binding(static_cast<std::uint8_t>(i), g, i % 2 == 0));
        ASSERT_TRUE(cfg_bindings.add(written.back()));
    }
    // The codes in the list begin with 0x00 to 0x3F, so 0xEE clashes with none of them and the
    // refusal comes from the bound.
    EXPECT_FALSE(cfg_bindings.add(menu_binding(0xEE, play_or_pause, false))) << "a 65th binding was taken";
    const settings_snapshot values = changed_values();
    values.apply();
    const bytes stored = write_configuration();

    // Both calls are needed, since the reset does not touch the bindings. Without them the checks
    // below could pass on values left from before the load.
    cfg_bindings.clear();
    reset_settings_to_defaults();
    load(stored);
    EXPECT_EQ(settings_snapshot::take(), values);
    ASSERT_EQ(cfg_bindings.count(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_TRUE(same(cfg_bindings[i], written[i])) << "binding " << i;
    EXPECT_TRUE(host.lines().empty());
}

TEST_F(bindings_store, a_record_of_another_version_or_damaged_is_refused_whole_and_written_back_byte_for_byte) {
    const t_binding one = menu_binding(0x20, play_or_pause, false);
    const t_binding two = eleven_binding(0x40, t_ircodes::stop);
    // Valid bindings, so that nothing in the body gives a reason to refuse: 8 + 65 * 28 = 1828
    // bytes agree with the count of 65.
    std::vector<t_binding> sixty_five(65, one);
    t_binding bad_kind = one;
    bad_kind.kind = 2;
    t_binding bad_slot = two;
    // The slots run from 0 to 10, so 11 is the first value past them.
    bad_slot.slot = 11;
    const bytes good = payload_of(1, 2, {one, two});
    // Arithmetic on the count must not be done in 32 bits before the bound is checked. For
    // 0x40000001 the product with 28 is 7 * 2^32 + 28, which wraps to 28, exactly the one binding
    // that follows the header. The longest case, 64 + 5000 bytes, is still within what is kept, so
    // it too must come back unchanged.
    const struct {
        const char* name;
        bytes payload;
    } cases[] = {
        {"empty", {}},
        {"shorter than its header", {1, 0, 0, 0, 1, 0, 0}},
        {"a count of 2 with one binding", payload_of(1, 2, {one})},
        {"a binding cut short", bytes(good.begin(), good.end() - 1)},
        {"one byte too many", concat({good, {0}})},
        {"a binding too many", payload_of(1, 1, {one, two})},
        {"version 0", payload_of(0, 2, {one, two})},
        {"version 2", payload_of(2, 2, {one, two})},
        // Only the count refuses these two: their lengths match what their counts give.
        {"65 bindings", payload_of(1, 65, sixty_five)},
        {"a count of 2^30+1 over one binding, whose 32-bit product wraps to its length", payload_of(1, 0x40000001u, {one})},
        {"a count of 2^32-1", payload_of(1, 0xFFFFFFFFu, {one, two})},
        {"an unknown kind", payload_of(1, 2, {two, bad_kind})},
        {"a slot past the eleven", payload_of(1, 2, {one, bad_slot})},
        {"far longer than any valid form", concat({good, bytes(5000, 0x33)})},
    };
    // The expected front part holds defaults except for the two values that the loads below
    // supply.
    reset_settings_to_defaults();
    cfg_baudrate = 1200;
    cfg_codelength = 6;
    const bytes fourteen = write_configuration();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_settings_to_defaults();
        cfg_bindings.clear();
        // Gives the load something to replace: a refused record must leave the list empty and not
        // let the earlier binding stand.
        ASSERT_TRUE(cfg_bindings.add(two)) << "a binding from before the load";
        host.clear_lines();
        // Records on both sides of it: the load goes on past the refused one.
        load(concat({record(guids::baudrate, le32(1200)), record(bindings_guid, c.payload),
                     record(guids::codelength, le32(6))}));
        EXPECT_EQ(cfg_bindings.count(), 0u);
        EXPECT_EQ(static_cast<int>(cfg_baudrate), 1200);
        EXPECT_EQ(static_cast<int>(cfg_codelength), 6);
        // Comparing the whole list also shows that the refusal is reported once, not once for each
        // fault found.
        EXPECT_EQ(host.lines(), std::vector<std::string>{kept_line});

        // Saved as it came, after the fourteen; and again after that save is read back.
        const bytes expected = concat({fourteen, record(bindings_guid, c.payload)});
        const bytes saved = write_configuration();
        EXPECT_EQ(saved, expected);
        // The kept record is still held at this point, so reading the saved configuration must
        // replace it with the same bytes, not add a second copy.
        reset_settings_to_defaults();
        load(saved);
        EXPECT_EQ(cfg_bindings.count(), 0u);
        EXPECT_EQ(write_configuration(), expected);
    }
    // The same good payload is taken.
    host.clear_lines();
    // The last case's refused record is still kept here, and a good one must displace it. The
    // settings still hold 1200 and 6 from that case, so fourteen remains the right front part.
    load(record(bindings_guid, good));
    ASSERT_EQ(cfg_bindings.count(), 2u);
    EXPECT_TRUE(same(cfg_bindings[0], one) && same(cfg_bindings[1], two));
    EXPECT_TRUE(host.lines().empty());
    EXPECT_EQ(write_configuration(), concat({fourteen, record(bindings_guid, good)}));
}

// Until the user changes the bindings: what changes nothing keeps the record, and a change replaces it.
TEST_F(bindings_store, a_kept_record_goes_once_the_bindings_change) {
    const t_binding one = menu_binding(0x20, play_or_pause, true);
    // A version 2 record with 12 bytes more than its count explains, 48 in all. Keeping it must
    // not depend on understanding its body.
    const bytes newer = concat({payload_of(2, 1, {one}), bytes(12, 0xA5)});
    const bytes fourteen = write_configuration();
    const bytes with_newer = concat({fourteen, record(bindings_guid, newer)});

    load(record(bindings_guid, newer));
    // The list is empty after the refusal, so there is no binding 0 to remove or replace. Both
    // calls fail, and a failed call must not count as a change.
    EXPECT_FALSE(cfg_bindings.remove(0));
    EXPECT_FALSE(cfg_bindings.replace(0, one));
    reset_settings_to_defaults();  // the kavu page's reset leaves the bindings alone
    EXPECT_EQ(write_configuration(), with_newer) << "what changed no binding dropped the record";

    ASSERT_TRUE(cfg_bindings.add(one));
    EXPECT_EQ(write_configuration(), concat({fourteen, record(bindings_guid, payload_of(1, 1, {one}))}));
    // The list is empty again, as it was when the record was kept, yet nothing is written: the add
    // before this dropped the kept record for good.
    ASSERT_TRUE(cfg_bindings.remove(0));
    EXPECT_EQ(write_configuration(), fourteen) << "the kept record came back";

    load(record(bindings_guid, newer));
    // Unlike a failed remove, clear drops the kept record even though the list is already empty.
    cfg_bindings.clear();  // the Buttons page's reset
    EXPECT_EQ(write_configuration(), fourteen);

    // A later record that this build reads replaces the kept one, as a later value does.
    load(record(bindings_guid, newer));
    // The good record is now in the list, and the refused one before it must not be written beside
    // it.
    load(record(bindings_guid, payload_of(1, 1, {one})));
    EXPECT_EQ(write_configuration(), concat({fourteen, record(bindings_guid, payload_of(1, 1, {one}))}));
}

TEST_F(bindings_store, a_record_too_long_to_keep_is_refused_with_its_own_line_and_left_out) {
    const bytes fourteen = write_configuration();
    // Exactly max_kept_bytes long, 4 of them the version. Version 7 gets it refused, and the bound
    // itself still counts as short enough to keep.
    const bytes longest = concat({le32(7), bytes(cfg_kept_var::max_kept_bytes - 4, 0x5C)});
    load(record(bindings_guid, longest));
    EXPECT_EQ(host.lines(), std::vector<std::string>{kept_line});
    EXPECT_EQ(write_configuration(), concat({fourteen, record(bindings_guid, longest)}));

    host.clear_lines();
    // One byte past the bound. The record from the first load is still kept at this point and has
    // to go as well, or an outdated record would be saved.
    load(concat({record(bindings_guid, concat({longest, {0x5C}})), record(guids::codelength, le32(6))}));
    EXPECT_EQ(cfg_bindings.count(), 0u);
    EXPECT_EQ(static_cast<int>(cfg_codelength), 6);
    EXPECT_EQ(host.lines(), std::vector<std::string>{too_long_line});
    // Puts back the value that fourteen was written with, so that a difference can come from the
    // bindings' record alone.
    cfg_codelength = 4;
    EXPECT_EQ(write_configuration(), fourteen) << "a record longer than the bound was kept, or an older one was";
}

// Every version with a body of the valid form, and every length up to 4096: version 1 of the valid form
// is taken, and everything else goes back exactly as it came.
TEST_F(bindings_store, every_version_and_length_is_taken_whole_or_written_back_unchanged) {
    const t_binding one = menu_binding(0x20, play_or_pause, false);
    const t_binding two = eleven_binding(0x40, t_ircodes::mute);
    const bytes fourteen = write_configuration();
    int failures = 0;
    // Loads one payload into a cleared list and compares the next save. A taken payload of 8 bytes
    // holds no binding and so leaves no record behind. The expected count is worked out for taken
    // payloads alone, which have at least 8 bytes, so the subtraction cannot wrap. Just the first
    // five failures are reported, to keep a broken build's output readable.
    auto check = [&](const bytes& payload, bool taken, const char* what, std::uint32_t n) {
        cfg_bindings.clear();
        load(record(bindings_guid, payload));
        const bytes expected =
            taken ? (payload.size() == 8 ? fourteen : concat({fourteen, record(bindings_guid, payload)}))
                  : concat({fourteen, record(bindings_guid, payload)});
        const bool right = write_configuration() == expected &&
                           cfg_bindings.count() == (taken ? (payload.size() - 8) / 28 : 0);
        if (!right && ++failures <= 5) ADD_FAILURE() << what << " " << n << " is not " << (taken ? "taken" : "kept");
    };
    for (std::uint32_t version = 0; version <= 0xFFFF; ++version)
        check(payload_of(version, 2, {one, two}), version == 1, "version", version);
    for (std::uint32_t length = 0; length <= 4096; ++length) {
        // Version 1 and the count that the length would hold, filled with valid bindings.
        const std::uint32_t count = length >= 8 ? (length - 8) / 28 : 0;
        // The bindings are copies of one another, which the reader accepts. The resize then cuts
        // into the header for lengths below 8, or pads an incomplete last binding with 0x11.
        bytes payload = payload_of(1, count, std::vector<t_binding>(count, two));
        payload.resize(length, 0x11);
        // Length 64 gives a count of 2 with nothing over and is taken; 65 has one byte too many
        // and is kept. Length 1800 holds 64 bindings and is the last one taken, since 1828 divides
        // evenly too but needs 65.
        check(payload, length >= 8 && (length - 8) % 28 == 0 && count <= 64, "length", length);
    }
    host.clear_lines();
}

TEST_F(bindings_store, a_configuration_cut_inside_the_record_takes_no_binding) {
    ASSERT_TRUE(cfg_bindings.add(menu_binding(0x20, play_or_pause, false)));
    cfg_codelength = 6;
    const bytes stored = write_configuration();
    // The cuts lose the last byte of the GUID, then the whole binding with the header left intact,
    // then also the last two bytes of the count.
    for (std::size_t cut : {stored.size() - 1, stored.size() - 28, stored.size() - 30}) {
        SCOPED_TRACE(cut);
        reset_settings_to_defaults();
        host.clear_lines();
        load(bytes(stored.begin(), stored.begin() + cut));
        // On the first pass the binding added above is still in the list, because the reset leaves
        // it there, so the cut record must empty the list too.
        EXPECT_EQ(cfg_bindings.count(), 0u);
        EXPECT_EQ(static_cast<int>(cfg_codelength), 6) << "a record before the cut was lost";
        EXPECT_EQ(host.lines(), std::vector<std::string>{cut_line});
        // A part of a record is no record to keep.
        cfg_codelength = 4;
        EXPECT_EQ(write_configuration().size(), 409u);
    }
}

// The player reads the configuration before its services are available: the line waits for the start.
TEST_F(bindings_store, the_line_of_a_load_before_the_console_comes_at_the_start_once) {
    // The payload is a bare header of version 3, which is refused while no line can be written
    // yet.
    host_log::set_services_available(false);
    load(record(bindings_guid, payload_of(3, 0, {})));
    host_log::set_services_available(true);
    EXPECT_TRUE(host.lines().empty());
    // The services becoming available prints nothing by itself; this call writes the waiting line,
    // and the second one finds nothing left to report.
    report_unreadable_bindings();
    report_unreadable_bindings();
    EXPECT_EQ(host.lines(), std::vector<std::string>{kept_line});
}

// The bindings go into the one buffer that the player's stream gets whole, with the abort signal.
TEST_F(bindings_store, an_aborted_write_hands_the_stream_everything_or_nothing) {
    ASSERT_TRUE(cfg_bindings.add(menu_binding(0x20, play_or_pause, false)));
    const bytes whole = write_configuration();
    // The one binding adds 20 bytes of GUID and length and a payload of 8 + 28 = 36.
    ASSERT_EQ(whole.size(), 409u + 20 + 36);

    // Counts a write before it checks the signal, and stores bytes only after the check, so an
    // aborted write shows up as an attempt without data.
    class aborting_stream : public stream_writer {
    public:
        bytes data;
        int writes = 0;
        void write(const void* buffer, t_size count, abort_callback& abort) override {
            ++writes;
            abort.check();
            const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
            data.insert(data.end(), p, p + count);
        }
    };
    aborting_stream aborted;
    abort_after signalled(0);
    EXPECT_THROW(cfg_var::config_write(&aborted, signalled), exception_aborted);
    // One attempt and no bytes: the abort reaches the stream's single write, so no first part of a
    // configuration is left behind.
    EXPECT_EQ(aborted.writes, 1);
    EXPECT_TRUE(aborted.data.empty());

    aborting_stream finished;
    abort_never quiet;
    cfg_var::config_write(&finished, quiet);
    EXPECT_EQ(finished.writes, 1);
    EXPECT_EQ(finished.data, whole);
}
