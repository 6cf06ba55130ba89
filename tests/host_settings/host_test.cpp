// The host log and the service lookup against the fake player.
#include "host/console.h"
#include "host/core_dark_mode.h"
#include "host/host_api.h"
#include "host/playback_control.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <typeinfo>
#include <vector>

using lines = std::vector<std::string>;

// Holds the fake player for both groups of tests below. gtest builds a new fixture object for each
// test, so recorded lines and reference counts start afresh, and each test calls install() itself
// once its fake is set up.
class host_log_test : public ::testing::Test {
protected:
    fake_host host;
};

using host_log_lines = host_log_test;

TEST_F(host_log_lines, lines_are_dropped_unless_services_are_available) {
    host.install();
    // Turned off only after install(): the other tests print straight after install(), with no
    // call of their own to turn services on. The dropped lines must not be queued either, so
    // "before" may not turn up once services come on.
    host_log::set_services_available(false);
    host_log::print("foo_kavu: before");
    host_log::error("foo_kavu: before");
    host_log::set_services_available(true);
    host_log::print("foo_kavu: during");
    host_log::set_services_available(false);
    host_log::print("foo_kavu: after");

    EXPECT_EQ(host.lines(), lines{"foo_kavu: during"});
}

TEST_F(host_log_lines, every_console_instance_gets_the_line_once_and_is_released) {
    host.consoles.push_back(new fake_console);
    host.consoles.push_back(new fake_console);
    host.install();

    host_log::print("foo_kavu: OK received");

    // Goes over whatever consoles the fake holds instead of a fixed two. A count of 0 shows that
    // each reference taken to write the line was given back.
    for (std::size_t i = 0; i < host.consoles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.consoles[i]->lines, lines{"foo_kavu: OK received"});
        EXPECT_EQ(host.consoles[i]->references, 0);
    }
}

TEST_F(host_log_lines, an_error_line_is_the_text_after_error_and_a_colon) {
    host.install();
    host_log::error("foo_kavu: could not open COM1");
    // With the seven characters of "Error: " in front, the line is 2007 characters long, so
    // formatting through a shorter fixed buffer would show up as a cut line.
    const std::string long_text(2000, 'x');
    host_log::error(long_text.c_str());

    EXPECT_EQ(host.lines(), (lines{"Error: foo_kavu: could not open COM1", "Error: " + long_text}));
}

// The player reads the length as its own t_size: "the whole text" is all ones in 64 bits on x64, and
// a 32-bit all-ones there would be a length of four gigabytes.
TEST_F(host_log_lines, a_line_is_passed_with_the_whole_text_length_of_the_architectures_width) {
#ifdef _WIN64
    static_assert(sizeof(t_size) == 8, "t_size is 64-bit on x64");
    const t_size whole = 0xFFFFFFFFFFFFFFFFull;
#else
    static_assert(sizeof(t_size) == 4, "t_size is 32-bit on x86");
    const t_size whole = 0xFFFFFFFFu;
#endif
    host.install();
    host_log::print("foo_kavu: OK received");
    host_log::error("foo_kavu: lost port COM3");

    // One length for print() and one for error(), so both ways of writing are held to the same
    // value.
    EXPECT_EQ(host.consoles[0]->lengths, (std::vector<t_size>{whole, whole}));
}

using host_service_lookup = host_log_test;

TEST_F(host_service_lookup, finds_exactly_one_instance_or_fails_by_name) {
    host.install();
    const struct {
        int instances;
        const std::type_info* thrown;
        const char* text;
    } cases[] = {
        {0, &typeid(exception_service_not_found), "Service not found"},
        {2, &typeid(exception_service_duplicated), "Service duplicated"},
        {1, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instances);
        host.playback_instances = c.instances;
        service_ptr_t<service_base> found;
        const std::type_info* thrown = nullptr;
        std::string text;
        try {
            service_lookup(playback_control::class_guid, found);
        } catch (const std::exception& e) {
            // e is caught by reference to a polymorphic type, so typeid gives the class actually
            // thrown. The type_info outlives the handler, but the text does not have to, so it is
            // copied into a string.
            thrown = &typeid(e);
            text = e.what();
        }
        if (c.thrown) {
            ASSERT_NE(thrown, nullptr);
            EXPECT_TRUE(*thrown == *c.thrown) << thrown->name();
            EXPECT_EQ(text, c.text);
            EXPECT_FALSE(found);
        } else {
            // gtest evaluates the streamed name only when the check fails, and then thrown is not
            // null.
            EXPECT_EQ(thrown, nullptr) << thrown->name();
            EXPECT_EQ(found.get(), static_cast<service_base*>(&host.playback));
            // The lookup hands over exactly one reference, owned by found; releasing it must bring
            // the count back to 0.
            EXPECT_EQ(host.playback.references, 1);
            found.release();
            EXPECT_EQ(host.playback.references, 0);
        }
    }
}

TEST_F(host_service_lookup, a_class_the_player_lacks_is_not_found) {
    host.install();
    // {00000000-0000-0000-0000-000000000001}
    const GUID missing = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    service_ptr_t<service_base> found;
    EXPECT_THROW(service_lookup(missing, found), exception_service_not_found);
}

// The class GUIDs that the player looks services up by, as the player's own text gives them: a wrong
// byte finds nothing, silently.
TEST(host_class_guids, are_the_players_own) {
    struct {
        GUID guid;
        const wchar_t* text;
    } const cases[] = {
        {core_dark_mode_obj::class_guid, L"{DF2E7682-4B52-42D8-80C8-2E46F94155D2}"},
    };
    for (const auto& c : cases) {
        wchar_t text[40];
        // StringFromGUID2 counts the terminator: 38 characters with braces and hyphens, plus one,
        // is 39. It returns 0 when the buffer is too small.
        ASSERT_EQ(StringFromGUID2(c.guid, text, 40), 39);
        EXPECT_STREQ(text, c.text);
    }
}
