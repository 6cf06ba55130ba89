/*
 * Checks the window that collects received bytes and its comparison with the learned slots,
 * without a serial line. The tests change the shared g_code_window directly: window() shows its
 * filled part, whole_storage() all 8 bytes behind it. Some set the capacity by hand; port_opened()
 * takes it from cfg_codelength, so the length has to be stored before that call.
 */
#include "receiver_fixture.h"

#include <climits>

namespace {

using receiver_code_window = receiver_test;

TEST_F(receiver_code_window, a_full_window_slides_by_one_byte_per_new_byte) {
    g_code_window.capacity = 4;
    for (std::uint8_t b : {0xAA, 0x01, 0x02, 0x03}) append_code_byte(b);
    EXPECT_EQ(window(), (bytes{0xAA, 0x01, 0x02, 0x03}));
    append_code_byte(0x04);
    EXPECT_EQ(window(), (bytes{0x01, 0x02, 0x03, 0x04}));
    append_code_byte(0x05);
    EXPECT_EQ(window(), (bytes{0x02, 0x03, 0x04, 0x05}));
    // Nothing is written at or beyond the capacity.
    EXPECT_EQ(whole_storage(), (bytes{0x02, 0x03, 0x04, 0x05, 0, 0, 0, 0}));
}

TEST_F(receiver_code_window, a_window_of_one_byte_keeps_only_the_newest) {
    g_code_window.capacity = 1;
    append_code_byte(0x11);
    append_code_byte(0x22);
    EXPECT_EQ(window(), (bytes{0x22}));
    EXPECT_EQ(whole_storage(), (bytes{0x22, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(receiver_code_window, clear_zeroes_up_to_the_capacity_and_keeps_what_lies_beyond) {
    g_code_window.capacity = 8;
    for (std::uint8_t b = 1; b <= 8; ++b) append_code_byte(b);
    // Shrinking the capacity after filling all 8 bytes leaves 4 to 8 outside the window, where
    // clearing must not reach.
    g_code_window.capacity = 3;
    clear_code_window();
    EXPECT_EQ(g_code_window.length, 0u);
    EXPECT_EQ(whole_storage(), (bytes{0, 0, 0, 4, 5, 6, 7, 8}));
}

TEST_F(receiver_code_window, dropping_the_oldest_byte_moves_the_rest_down) {
    for (std::uint8_t b : {0x01, 0x02, 0x03}) append_code_byte(b);
    drop_oldest_code_byte();
    EXPECT_EQ(window(), (bytes{0x02, 0x03}));
    drop_oldest_code_byte();
    drop_oldest_code_byte();
    EXPECT_EQ(g_code_window.length, 0u);
    // The length is unsigned, so a decrement on an empty window would wrap to a huge value instead
    // of staying 0.
    drop_oldest_code_byte();
    EXPECT_EQ(g_code_window.length, 0u);
}

// A damaged configuration can hold any code length; the window and the slots hold 8 bytes.
TEST_F(receiver_code_window, code_length_outside_one_to_eight_counts_as_eight) {
    const struct {
        int stored;
        std::uint32_t effective;
    } cases[] = {{1, 1}, {4, 4}, {8, 8}, {0, 8}, {-1, 8}, {9, 8}, {1000, 8}, {INT_MIN, 8}, {INT_MAX, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("stored code length " + std::to_string(c.stored));
        cfg_codelength = c.stored;
        EXPECT_EQ(effective_code_length(), c.effective);
    }
}

TEST_F(receiver_code_window, comparison_covers_exactly_the_code_length_from_position_zero) {
    cfg_codelength = 2;
    port_opened();
    // Only 31 32 take part at code length 2; the 77s would prevent a match if they were compared.
    // After the first byte the window holds 31 00, which differs at position 1.
    learn(t_ircodes::mute, {0x31, 0x32, 0x77, 0x77});
    append_code_byte(0x31);
    EXPECT_FALSE(code_window_matches(t_ircodes::mute));
    append_code_byte(0x32);
    EXPECT_TRUE(code_window_matches(t_ircodes::mute)) << "bytes beyond the code length took part";
    EXPECT_FALSE(code_window_matches(t_ircodes::play));
    EXPECT_FALSE(code_window_matches(t_ircodes::slot_count)) << "a slot beyond the table matched";
}

}  // namespace
