// Read configuration: any record order, damaged and foreign records, a configuration cut short, and
// which failures reach the player.
#include "config_support.h"

#include <functional>
#include <random>
#include <typeinfo>

// Feeds cfg_var::config_read configurations built byte by byte and checks which settings change
// and which exceptions come out. Each test brings the module-wide settings to a known state, calls
// load, then compares a snapshot or a fresh write_configuration with what the records should have
// produced. load turns a thrown exception into its type, so a test can check both the error and
// the values already stored when it struck. Settings outlive a load, so tests that load repeatedly
// set them again in between.
class settings_config_read : public settings_test {
protected:
    // Loads data over the current settings; answers the type of what the load threw, or null.
    static const std::type_info* load(const bytes& data, memory_reader* reader = nullptr) {
        memory_reader own(data);
        // When a reader is passed, its own bytes and break point decide the load and data goes
        // unread.
        memory_reader& source = reader ? *reader : own;
        abort_never abort;
        try {
            cfg_var::config_read(&source, abort);
        } catch (const std::exception& e) {
            // Caught by reference, the exception still has its dynamic type here, so typeid names
            // the type thrown, not std::exception. type_info objects last until the program ends,
            // which keeps the pointer valid after the exception is gone.
            return &typeid(e);
        }
        return nullptr;
    }
};

bytes code_pattern(std::uint8_t first) {
    bytes codes(88);
    // Rising values make a shifted or partial copy visible. code_pattern(0x40) runs from 0x40 to
    // 0x97, while changed_values holds 0x80 to 0xD7, so the two tables differ at every index.
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(first + i);
    return codes;
}

TEST_F(settings_config_read, written_settings_read_back_whatever_the_order_of_the_records) {
    const settings_snapshot written = changed_values();
    written.apply();
    const std::vector<split_record> records = split_records(write_configuration());
    ASSERT_EQ(records.size(), 14u);

    // The first order is the one written, the second its exact reverse; three shuffles from a
    // fixed seed follow, so a failing order comes back on the next run.
    std::vector<std::vector<split_record>> orders = {records, {records.rbegin(), records.rend()}};
    std::mt19937 shuffle_source(7);
    for (int i = 0; i < 3; ++i) {
        orders.push_back(records);
        std::shuffle(orders.back().begin(), orders.back().end(), shuffle_source);
    }
    for (std::size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE("order " + std::to_string(i));
        // changed_values differs from the default in every setting, so after this reset a record
        // that was not applied shows up in the snapshot.
        reset_settings_to_defaults();
        EXPECT_EQ(load(join_records(orders[i])), nullptr);
        EXPECT_EQ(settings_snapshot::take(), written);
    }
}

TEST_F(settings_config_read, damaged_and_foreign_records_are_skipped_and_the_load_goes_on) {
    // Stores false while changed_values has enabled true: if the reader looked for records inside
    // an unknown payload, enabled would flip and the comparison would fail.
    const bytes enabled_record = record(guids::enabled, {0});
    const struct {
        const char* name;
        bytes data;
        // Edits a copy of the prior values, so whatever an effect does not mention must come
        // through the load unchanged.
        std::function<void(settings_snapshot&)> effect;
    } cases[] = {
        {"a 2-byte baudrate record leaves it; the next records still read",
         concat({record(guids::baudrate, {0x80, 0x25}), record(guids::databits, le32(5)),
                 record(guids::initstring, text_bytes("AB"))}),
         [](settings_snapshot& s) {
             s.databits = 5;
             s.initstring = "AB";
         }},
        {"a 3-byte integer record leaves it",
         concat({record(guids::codelength, {1, 2, 3}), record(guids::commanddelay, le32(90))}),
         [](settings_snapshot& s) { s.commanddelay = 90; }},
        {"an 87-byte code table leaves it",
         concat({record(guids::ircodes, bytes(87, 0x11)), record(guids::parity, le32(3))}),
         [](settings_snapshot& s) { s.parity = 3; }},
        {"a 100-byte code table takes its first 88 bytes and skips the other 12",
         concat({record(guids::ircodes, concat({code_pattern(1), bytes(12, 0xEE)})), record(guids::codelength, le32(3))}),
         [](settings_snapshot& s) {
             s.ircodes = code_pattern(1);
             s.codelength = 3;
         }},
        {"a boolean record without payload leaves it",
         concat({record(guids::enabled, {}), record(guids::rts, {1})}),
         [](settings_snapshot& s) { s.rts = true; }},
        {"a stored byte 2 for a boolean reads true", record(guids::dtr, {2}),
         [](settings_snapshot& s) { s.dtr = true; }},
        {"a longer boolean record takes its first byte",
         concat({record(guids::rts, {1, 0, 0}), record(guids::parity, le32(4))}),
         [](settings_snapshot& s) {
             s.rts = true;
             s.parity = 4;
         }},
        {"an unknown GUID is skipped whole, a record inside its payload included",
         concat({record(guids::unknown, concat({enabled_record, bytes(9, 0x5A)})), record(guids::stopbits, le32(1))}),
         [](settings_snapshot& s) { s.stopbits = 1; }},
        {"an unknown GUID without payload is skipped",
         concat({record(guids::unknown, {}), record(guids::handshake, le32(2))}),
         [](settings_snapshot& s) { s.handshake = 2; }},
        {"an empty text record gives the empty text", record(guids::initstring, {}),
         [](settings_snapshot& s) { s.initstring = ""; }},
        {"a text with a NUL byte keeps the text before it", record(guids::port, {'C', 'O', 0, 'M', '3'}),
         [](settings_snapshot& s) { s.port = "CO"; }},
        {"values are taken as they are, with no range test", record(guids::codelength, le32(99)),
         [](settings_snapshot& s) { s.codelength = 99; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from non-default values separates a setting that was left alone from one reset
        // to its default: a skipped baudrate record must leave 115200, not 9600.
        const settings_snapshot prior = changed_values();
        prior.apply();
        EXPECT_EQ(load(c.data), nullptr);
        settings_snapshot expected = prior;
        c.effect(expected);
        EXPECT_EQ(settings_snapshot::take(), expected);
    }
}

TEST_F(settings_config_read, a_text_of_any_length_reads_whole_and_no_further) {
    // The lengths sit on both sides of 256 and go well past it, where a reader working through a
    // fixed-size buffer would lose or repeat text.
    for (std::size_t length : {1u, 255u, 256u, 257u, 512u, 1000u}) {
        SCOPED_TRACE(length);
        std::string text;
        // The cycle of 26 does not divide 256, so a repeated block of that size cannot pass
        // unnoticed: index 0 holds 'a' and index 256 holds 'w' (256 % 26 = 22).
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        reset_settings_to_defaults();
        // The databits record reads as 6 only if the text before it consumed exactly its stated
        // length; one byte more or less would misplace the next GUID.
        EXPECT_EQ(load(concat({record(guids::initstring, text_bytes(text)), record(guids::databits, le32(6))})), nullptr);
        EXPECT_EQ(std::string(cfg_initstring.get_ptr()), text);
        EXPECT_EQ(cfg_initstring.length(), length);
        EXPECT_EQ(static_cast<int>(cfg_databits), 6);
    }
}

TEST_F(settings_config_read, a_configuration_cut_short_keeps_the_records_before_the_cut) {
    // Offsets: baudrate 0, initstring 24, unknown 47, ircodes 77, codelength 185, end 209.
    const bytes whole = concat({record(guids::baudrate, le32(1200)), record(guids::initstring, text_bytes("ATZ")),
                                record(guids::unknown, bytes(10, 0x77)), record(guids::ircodes, code_pattern(0x40)),
                                record(guids::codelength, le32(7))});
    ASSERT_EQ(whole.size(), 209u);
    // One effect for each record that has a variable, in stream order. The unknown record has
    // none, so a cut at 185, after four whole records, counts three kept.
    const std::function<void(settings_snapshot&)> effects[] = {
        [](settings_snapshot& s) { s.baudrate = 1200; },
        [](settings_snapshot& s) { s.initstring = "ATZ"; },
        [](settings_snapshot& s) { s.ircodes = code_pattern(0x40); },
        [](settings_snapshot& s) { s.codelength = 7; },
    };
    const struct {
        const char* name;
        // Bytes left of the 209. A cut within a record's 16 GUID bytes ends the load quietly, as
        // at 195 (185 + 10). Once the GUID is complete, a missing part is an error: 203 is two
        // bytes into the length field (185 + 16 + 2), 137 is 40 bytes into the code table (77 + 20
        // + 40).
        std::size_t cut;
        bool fails;      // the stream's data error reaches the caller
        std::size_t kept;  // records that take effect, in order
    } cases[] = {
        {"no configuration at all", 0, false, 0},
        {"10 bytes into the first GUID", 10, false, 0},
        {"at a record's end", 185, false, 3},
        {"10 bytes into the last GUID", 195, false, 3},
        {"nothing cut", 209, false, 4},
        {"inside the last length field", 203, true, 3},
        {"inside the code table's payload", 137, true, 2},
        {"inside the text's payload", 45, true, 1},
        {"inside an unknown record's payload", 72, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const settings_snapshot prior = changed_values();
        prior.apply();
        const std::type_info* thrown = load(bytes(whole.begin(), whole.begin() + c.cut));
        if (c.fails) {
            ASSERT_NE(thrown, nullptr);
            EXPECT_TRUE(*thrown == typeid(exception_io_data_truncation)) << thrown->name();
        } else {
            // The message is evaluated only when the expectation fails, so name() is not called on
            // a null pointer.
            EXPECT_EQ(thrown, nullptr) << thrown->name();
        }
        settings_snapshot expected = prior;
        for (std::size_t i = 0; i < c.kept; ++i) effects[i](expected);
        // Nothing is rolled back on failure: records before the cut stay applied, and the setting
        // whose record was cut keeps its prior value.
        EXPECT_EQ(settings_snapshot::take(), expected);
    }
}

TEST_F(settings_config_read, errors_of_the_stream_other_than_data_errors_reach_the_caller_unchanged) {
    const bytes data = concat({record(guids::baudrate, le32(1200)), record(guids::ircodes, code_pattern(0x40)),
                               record(guids::codelength, le32(7))});
    const struct {
        memory_reader::failure_kind kind;
        const std::type_info& type;
    } cases[] = {
        {memory_reader::io_error, typeid(exception_io)},
        {memory_reader::abort_error, typeid(exception_aborted)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.name());
        const settings_snapshot prior = changed_values();
        prior.apply();
        memory_reader source(data);
        // Baudrate takes 24 bytes and the table's header 20, so the break lies at 84. A read of
        // the 88-byte payload from 44 would reach 132 and throws before any byte is copied.
        source.break_at(24 + 20 + 40, c.kind);  // inside the code table's payload
        const std::type_info* thrown = load(data, &source);
        ASSERT_NE(thrown, nullptr);
        EXPECT_TRUE(*thrown == c.type) << thrown->name();
        settings_snapshot expected = prior;
        // Only the record before the break counts. The codes stay as they were, and codelength
        // stays 6 rather than the 7 stored after the break.
        expected.baudrate = 1200;
        EXPECT_EQ(settings_snapshot::take(), expected);
    }
}

// A later build's settings, records of no variable here: each goes back after the fourteen as it came,
// in the order read, while they fit in the space kept for them. They are those of the last load.
TEST_F(settings_config_read, records_of_no_variable_are_written_back_after_the_fourteen_as_they_came) {
    // Differs from guids::unknown in the last digit alone, so a kept record must carry its full
    // GUID to compare equal.
    const char* other = "0BADC0DE-1234-5678-9ABC-DEF012345679";
    const bytes first = record(guids::unknown, bytes(10, 0x77));
    const bytes empty = record(other, {});
    // Must hold the fourteen defaults and no carried records, since the later comparisons append
    // to it.
    const bytes defaults = write_configuration();
    EXPECT_EQ(load(concat({record(guids::baudrate, le32(1200)), record(guids::codelength, le32(6))})), nullptr);
    // The same two values loaded without foreign records give the expected first part of the next
    // save.
    const bytes fourteen = write_configuration();
    reset_settings_to_defaults();
    EXPECT_EQ(load(concat({first, record(guids::baudrate, le32(1200)), empty, record(guids::codelength, le32(6))})), nullptr);
    EXPECT_EQ(static_cast<int>(cfg_baudrate), 1200);
    EXPECT_EQ(static_cast<int>(cfg_codelength), 6);
    const bytes saved = write_configuration();
    EXPECT_EQ(saved, concat({fourteen, first, empty}));
    // Read back, the save is the same again.
    reset_settings_to_defaults();
    EXPECT_EQ(load(saved), nullptr);
    EXPECT_EQ(write_configuration(), saved);

    // A load without them: they are gone with it.
    reset_settings_to_defaults();
    // 9600 is already the default, so this load changes no setting and extra bytes in the save
    // could only be leftover records.
    EXPECT_EQ(load(record(guids::baudrate, le32(9600))), nullptr);
    EXPECT_EQ(write_configuration(), defaults);

    // As many as fit: a record that would pass the bound is skipped, a smaller one after it still fits,
    // and the fourteen after them are read.
    const std::size_t header = 20;
    // With its header, big takes unknown_bytes - 25 bytes. five is 25 bytes long and fills the
    // space exactly; six is 26 and passes it by one.
    const bytes big = record(guids::unknown, bytes(cfg_var::unknown_bytes - 2 * header - 5, 0x3C));
    const bytes five = record(other, bytes(5, 0x55));
    const bytes six = record(other, bytes(6, 0x66));
    reset_settings_to_defaults();
    EXPECT_EQ(load(concat({big, six, five, record(guids::codelength, le32(7))})), nullptr);
    EXPECT_EQ(static_cast<int>(cfg_codelength), 7);
    // Back to the default, so the written fourteen can be compared with defaults.
    cfg_codelength = 4;
    EXPECT_EQ(write_configuration(), concat({defaults, big, five}));

    // A record cut short by the end of the configuration is not kept; the stream's error ends the load.
    reset_settings_to_defaults();
    // The last header promises five payload bytes and four follow. first is complete before that,
    // so it is kept although the load fails.
    const bytes cut = concat({first, bytes(five.begin(), five.end() - 1)});
    const std::type_info* thrown = load(cut);
    ASSERT_NE(thrown, nullptr);
    EXPECT_TRUE(*thrown == typeid(exception_io_data_truncation)) << thrown->name();
    EXPECT_EQ(write_configuration(), concat({defaults, first}));
}
