// Write configuration: the records, their order and their exact bytes.
#include "config_support.h"

#include <iterator>
#include <typeinfo>

class settings_config_write : public settings_test {};

TEST_F(settings_config_write, the_defaults_give_fourteen_records_of_409_bytes_from_ircodes_to_enabled) {
    const bytes out = write_configuration();
    EXPECT_EQ(out.size(), 409u);

    const struct {
        const char* guid;
        std::size_t payload;
    } expected[] = {
        {guids::ircodes, 88},     {guids::commanddelay, 4}, {guids::startupdelay, 4}, {guids::codelength, 4},
        {guids::rts, 1},          {guids::dtr, 1},          {guids::handshake, 4},    {guids::stopbits, 4},
        {guids::databits, 4},     {guids::parity, 4},       {guids::port, 4},         {guids::initstring, 2},
        {guids::baudrate, 4},     {guids::enabled, 1},
    };
    const std::vector<split_record> records = split_records(out);
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].guid);
        EXPECT_EQ(records[i].guid, guid_bytes(expected[i].guid));
        EXPECT_EQ(records[i].payload.size(), expected[i].payload);
    }
    EXPECT_EQ(records[0].payload, bytes(88, 0));
}

TEST_F(settings_config_write, the_codelength_record_is_exactly_its_24_bytes) {
    const bytes out = write_configuration();
    // cfg_ircodes (108 bytes), cfg_commanddelay and cfg_startupdelay (24 each) come before it.
    constexpr std::size_t offset = 108 + 24 + 24;
    ASSERT_GE(out.size(), offset + 24);
    const bytes expected = {0x33, 0x7F, 0x04, 0xF7, 0x95, 0xA5, 0x15, 0x4B, 0x8A, 0xE1, 0x70, 0x62,
                            0x9E, 0x4F, 0x9C, 0x76, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytes(out.begin() + offset, out.begin() + offset + 24), expected);
}

TEST_F(settings_config_write, the_initstring_record_holds_its_bytes_without_terminator) {
    const bytes out = write_configuration();
    const bytes tail = concat({le32(2), text_bytes("IR"), guid_bytes(guids::baudrate)});
    const auto at = std::search(out.begin(), out.end(), tail.begin(), tail.end());
    ASSERT_NE(at, out.end()) << "02 00 00 00 49 52 followed by the next record's GUID";
    EXPECT_TRUE(std::equal(at - 16, at, guid_bytes(guids::initstring).begin()));
}

TEST_F(settings_config_write, the_empty_initstring_is_a_zero_length_record_that_reads_back_empty) {
    cfg_initstring.set_string("");
    const bytes out = write_configuration();
    EXPECT_EQ(out.size(), 407u);
    const bytes expected = concat({guid_bytes(guids::initstring), le32(0), guid_bytes(guids::baudrate)});
    EXPECT_NE(std::search(out.begin(), out.end(), expected.begin(), expected.end()), out.end());

    cfg_initstring.set_string("ATZ");
    memory_reader source(out);
    abort_never abort;
    cfg_var::config_read(&source, abort);
    EXPECT_STREQ(cfg_initstring.get_ptr(), "");
    EXPECT_EQ(cfg_initstring.length(), 0u);
}

TEST_F(settings_config_write, integers_are_32_bit_little_endian_and_booleans_one_byte) {
    cfg_startupdelay = -2;
    cfg_commanddelay = 0x12345678;
    cfg_enabled = true;
    cfg_dtr = false;
    const std::vector<split_record> records = split_records(write_configuration());
    ASSERT_EQ(records.size(), 14u);
    EXPECT_EQ(records[1].payload, (bytes{0x78, 0x56, 0x34, 0x12}));  // cfg_commanddelay
    EXPECT_EQ(records[2].payload, (bytes{0xFE, 0xFF, 0xFF, 0xFF}));  // cfg_startupdelay
    EXPECT_EQ(records[5].payload, (bytes{0x00}));                    // cfg_dtr
    EXPECT_EQ(records[13].payload, (bytes{0x01}));                   // cfg_enabled
}

// A write that ends inside the component can only return normally, which the player takes for a
// finished save: with nothing written, every setting would be lost. So the abort is left to the
// player's stream, which gets the whole configuration in one write together with the abort signal.
TEST_F(settings_config_write, an_abort_is_the_streams_to_raise_and_the_stream_gets_the_whole_configuration) {
    const bytes whole = write_configuration();
    ASSERT_EQ(whole.size(), 409u);

    class aborting_stream : public stream_writer {
    public:
        bytes data;
        int writes = 0;
        void write(const void* buffer, t_size count, abort_callback& abort) override {
            ++writes;
            abort.check();  // as a player's stream does
            const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
            data.insert(data.end(), p, p + count);
        }
    };
    // The signal is set before the write begins.
    memory_writer sink;
    abort_after abort(0);
    EXPECT_NO_THROW(cfg_var::config_write(&sink, abort)) << "a stream that does not look at the signal";
    EXPECT_EQ(sink.data, whole);

    aborting_stream stream;
    abort_after signalled(0);
    EXPECT_THROW(cfg_var::config_write(&stream, signalled), exception_aborted);
    EXPECT_EQ(stream.writes, 1) << "the stream was not handed the configuration with the signal";
    EXPECT_TRUE(stream.data.empty());
    // Nothing of the aborted writes is left over for the next one.
    EXPECT_EQ(write_configuration().size(), 409u);
}
