// The conversions between UTF-16 and the ANSI code page, through the system's own functions.
#include "settings/text_conversion.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

using ansi_text = std::unique_ptr<char[]>;
using wide_text = std::unique_ptr<wchar_t[]>;

TEST(settings_text_conversion, null_wide_text_gives_null) { EXPECT_EQ(wide_to_ansi(nullptr), nullptr); }

// Both functions return an array made with new[] that the caller owns, hence the unique_ptr types.
// Null stands for null input only, so a caller can tell it from an empty text.
TEST(settings_text_conversion, empty_texts_give_new_empty_texts_not_null) {
    const ansi_text ansi(wide_to_ansi(L""));
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi.get(), "");
    const wide_text wide(ansi_to_wide(""));
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide.get(), L"");
}

TEST(settings_text_conversion, a_port_name_converts_both_ways) {
    const wide_text wide(ansi_to_wide("COM1"));
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide.get(), L"COM1");
    const ansi_text ansi(wide_to_ansi(L"COM1"));
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi.get(), "COM1");
}

TEST(settings_text_conversion, long_texts_convert_whole) {
    std::wstring wide_source;
    std::string ansi_source;
    for (int i = 0; i < 5000; ++i) {
        // The letters run through A to Z again and again, ending with H at index 4999 (4999 % 26
        // is 7). A result that was cut short or lost a piece of the text would differ from the
        // source.
        wide_source += static_cast<wchar_t>(L'A' + i % 26);
        ansi_source += static_cast<char>('A' + i % 26);
    }
    const ansi_text ansi(wide_to_ansi(wide_source.c_str()));
    ASSERT_NE(ansi, nullptr);
    EXPECT_EQ(std::string(ansi.get()), ansi_source);
    const wide_text wide(ansi_to_wide(ansi_source.c_str()));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide.get()), wide_source);
}

TEST(settings_text_conversion, texts_use_the_ansi_code_page_not_utf8) {
    // The expected bytes hold for code page 1252 only, where é is the single byte E9. UTF-8 would
    // need the two bytes C3 A9 for it, so a conversion through UTF-8 fails the checks in both
    // directions.
    if (GetACP() != 1252) GTEST_SKIP() << "the checks below are for code page 1252; this system uses " << GetACP();
    const wide_text wide(ansi_to_wide("caf\xE9"));
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide.get(), L"caf\u00E9");
    const ansi_text ansi(wide_to_ansi(L"caf\u00E9"));
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi.get(), "caf\xE9");
    // A character the code page lacks comes out as its default character.
    const ansi_text lacking(wide_to_ansi(L"x\u4E2Dy"));
    ASSERT_NE(lacking, nullptr);
    EXPECT_STREQ(lacking.get(), "x?y");
}
