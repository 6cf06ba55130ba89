// The pages' own text and list: the same texts and the same order as the run time's string gives,
// through every growth, and a list that keeps its items in order as it grows.
#include "prefs/page_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string as_string(const page_text& t) { return std::string(t.data(), t.size()); }

TEST(page_text, joins_texts_as_a_string_does_through_every_growth) {
    // Pieces that fill the first block exactly, pass it by one, and double it several times over.
    const std::vector<std::string> pieces = {"", "a", std::string(14, 'b'), "c", std::string(15, 'd'),
                                             std::string(1000, 'e'), "", std::string(70000, 'f'), "g\xC3\xA9"};
    page_text joined;
    std::string expected;
    for (const std::string& piece : pieces) {
        joined += page_text(piece.data(), piece.size());
        expected += piece;
        ASSERT_EQ(joined.size(), expected.size());
        ASSERT_EQ(as_string(joined), expected);
        ASSERT_EQ(joined.c_str()[joined.size()], '\0') << "not terminated at " << joined.size();
    }
    const page_text sum = "Learned " + page_text("20 DF") + " for " + joined;
    EXPECT_EQ(as_string(sum), "Learned 20 DF for " + expected);
    EXPECT_EQ(as_string(joined), expected) << "a sum changed one of its parts";
}

TEST(page_text, a_text_joined_to_itself_keeps_its_bytes_when_it_grows_and_when_it_fits) {
    page_text t("0123456789");  // 10 bytes in a block of 16: the second join needs a bigger one
    t += t;
    EXPECT_EQ(as_string(t), "01234567890123456789");
    page_text room("ab");
    room += "cdefghijklmnopqrstuvwxyz";  // a block of 32
    room.append(room.data(), 3);         // fits in it
    EXPECT_EQ(as_string(room), "abcdefghijklmnopqrstuvwxyzabc");
}

TEST(page_text, copies_and_moves_leave_each_text_its_own) {
    page_text a("first");
    page_text b(a);
    b += " changed";
    EXPECT_EQ(as_string(a), "first");
    page_text c;
    c = b;
    c = c;  // a copy onto itself keeps the text
    EXPECT_EQ(as_string(c), "first changed");
    page_text d(std::move(c));
    EXPECT_EQ(as_string(d), "first changed");
    EXPECT_TRUE(c.empty());
    EXPECT_STREQ(c.c_str(), "") << "a text moved from is the empty text";
    a = std::move(d);
    EXPECT_EQ(as_string(a), "first changed");
    EXPECT_STREQ(page_text().c_str(), "");
}

TEST(page_text, sorts_as_a_string_does) {
    // Byte order with bytes past 0x7F (UTF-8), prefixes, equal texts and the empty text.
    const std::vector<std::string> texts = {"Playback / Stop", "Playback / Play", "Playback", "", "playback",
                                            "View / \xC3\x89", "View / Z", "Playback / Play", "P", "View /",
                                            "\xC3\x89" "dition / Copier"};
    for (const std::string& x : texts)
        for (const std::string& y : texts)
            EXPECT_EQ(page_text(x.data(), x.size()) < page_text(y.data(), y.size()), x < y)
                << "\"" << x << "\" < \"" << y << "\"";
}

struct item {
    int number = -1;
    page_text name;
};

TEST(page_list, keeps_every_item_in_order_as_it_grows_and_gives_them_back_when_cleared) {
    page_list<item> list;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "command " + std::to_string(i);
            ASSERT_TRUE(list.push_back({i, page_text(name.c_str())}));
        }
        ASSERT_EQ(list.size(), 1000u);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(list[static_cast<std::size_t>(i)].number, i);
            ASSERT_EQ(as_string(list[static_cast<std::size_t>(i)].name), "command " + std::to_string(i));
        }
        EXPECT_EQ(list.end() - list.begin(), 1000);
        list.clear();
        EXPECT_EQ(list.size(), 0u);
        EXPECT_EQ(list.begin(), list.end());
    }
}

TEST(page_list, sorts_from_an_item_on_as_a_stable_sort_does_and_leaves_those_before_it) {
    // Names that repeat (a player's commands of the same path), in an order that is neither sorted
    // nor reversed, after a head of items that stay where they are (the page's eleven).
    const std::size_t head = 11;
    std::vector<std::pair<std::string, int>> expected;
    page_list<item> list;
    for (int i = 0; i < 600; ++i) {
        const std::string name = i < static_cast<int>(head) ? "z head " + std::to_string(i)
                                                             : "path " + std::to_string((i * 37) % 101);
        ASSERT_TRUE(list.push_back({i, page_text(name.c_str())}));
        expected.emplace_back(name, i);
    }
    std::stable_sort(expected.begin() + static_cast<std::ptrdiff_t>(head), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    list.stable_sort_from(head, [](const item& a, const item& b) { return a.name < b.name; });
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(as_string(list[i].name), expected[i].first) << "at " << i;
        EXPECT_EQ(list[i].number, expected[i].second) << "at " << i << ": equal names out of their order";
    }
    page_list<item> none;
    none.stable_sort_from(0, [](const item& a, const item& b) { return a.name < b.name; });
    EXPECT_EQ(none.size(), 0u);
}

}  // namespace
