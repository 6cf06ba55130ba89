// The player's main-menu commands as the component uses them, against fake player services: its own
// text object filled the ways a player fills it, the lookup by GUID and its cache, the menu path, and
// running a command with the console's lines.
#include "host/component_text.h"
#include "host/menu_commands.h"
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// The tests below also spell this GUID and the next as text, in an expected path and in console
// lines, so a change here has to be made there too.
constexpr GUID play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};
constexpr GUID stop = {0xc3378028, 0x165f, 0x4374, {0x96, 0x6c, 0x2f, 0xa2, 0xe0, 0xfc, 0xd3, 0xa8}};
// Made-up GUIDs that serve as groups in one test and as commands in another. The last one,
// nowhere, belongs to no group, so a parent set to it ends the way up the menu.
constexpr GUID group_a = {0xaaaaaaaa, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID group_b = {0xbbbbbbbb, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID nowhere = {0x0c0c0c0c, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Takes the length the object reports instead of stopping at a NUL, so a wrong length shows up in
// the comparison.
std::string text_of(const component_text& t) { return std::string(t.get_ptr(), t.get_length()); }

TEST(component_text_test, takes_every_call_a_player_makes_as_the_player_means_it) {
    // Each case gets an empty text object and works on it through string_base, the interface a
    // player sees. The expected text is what has to be left after all the calls of the case.
    const struct {
        const char* name;
        std::function<void(string_base&)> calls;
        const char* expected;
    } cases[] = {
        {"set_string to the terminator", [](string_base& s) { s.set_string("Playback", text_whole); }, "Playback"},
        {"set_string with a length", [](string_base& s) { s.set_string("Playback", 4); }, "Play"},
        {"a length past a NUL stops at it", [](string_base& s) { s.set_string("Pl\0ay", 5); }, "Pl"},
        {"set_string replaces", [](string_base& s) { s.set_string("abc", text_whole); s.set_string("de", text_whole); }, "de"},
        {"add_string appends", [](string_base& s) { s.set_string("Play", text_whole); s.add_string(" or pause", text_whole); }, "Play or pause"},
        {"add_string with a length", [](string_base& s) { s.add_string("Stopped", 4); }, "Stop"},
        {"truncate shortens", [](string_base& s) { s.set_string("Playback", text_whole); s.truncate(4); }, "Play"},
        {"truncate past the end keeps it", [](string_base& s) { s.set_string("Play", text_whole); s.truncate(40); }, "Play"},
        {"truncate to nothing", [](string_base& s) { s.set_string("Play", text_whole); s.truncate(0); }, ""},
        {"written in place, shorter than locked",
         [](string_base& s) {
             // More room is asked for than is used: 100 characters locked, 4 written with their
             // terminator. unlock_buffer() is told no length, so it has to be found from the NUL,
             // giving 4.
             char* p = s.lock_buffer(100);
             std::memcpy(p, "Next", 5);
             s.unlock_buffer();
         },
         "Next"},
        {"written in place over a text",
         [](string_base& s) {
             s.set_string("Previous", text_whole);
             // Three characters are asked for and p[3] is written as well, so the buffer must have
             // room for a terminator beyond the requested size. The old eight-character text must
             // not show behind the new one.
             char* p = s.lock_buffer(3);
             std::memcpy(p, "Mut", 3);
             p[3] = '\0';
             s.unlock_buffer();
         },
         "Mut"},
        {"its own text appended to itself",
         [](string_base& s) {
             s.set_string("ab", text_whole);
             // The argument points into the buffer being appended to, which may move when it
             // grows. Each round doubles the text, so 2 characters become 2 * 64 = 128 after six
             // rounds, and a source read after the move would spoil them.
             for (int i = 0; i < 6; ++i) s.add_string(s.get_ptr(), text_whole);
         },
         "abababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababababab"},
        {"a part of its own text set as the whole", [](string_base& s) { s.set_string("Volume up", text_whole); s.set_string(s.get_ptr() + 7, text_whole); }, "up"},
        {"null and empty texts", [](string_base& s) { s.set_string(nullptr, text_whole); s.add_string("", text_whole); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        component_text text;
        string_base& as_player_sees_it = text;
        c.calls(as_player_sees_it);
        EXPECT_EQ(text_of(text), c.expected);
        // The length and the terminator are checked separately, because a player may rely on
        // either one.
        EXPECT_EQ(as_player_sees_it.get_length(), std::strlen(c.expected));
        EXPECT_EQ(std::strlen(as_player_sees_it.get_ptr()), std::strlen(c.expected)) << "not terminated at its length";
    }
}

TEST(component_text_test, holds_a_64_kib_name_whole_and_refuses_an_impossible_buffer) {
    component_text text;
    // 65536 characters, one more than a 16-bit length can count.
    const std::string huge(64 * 1024, 'x');
    text.set_string(huge.c_str(), text_whole);
    EXPECT_EQ(text_of(text), huge);
    // No buffer of text_whole characters can be had. The answer must be null, given before the
    // held text is touched.
    EXPECT_EQ(text.lock_buffer(text_whole), nullptr);
    EXPECT_EQ(text_of(text), huge) << "a refused buffer changed the text";
}

// A small menu with two command services. Members are public because the case tables below change
// them through a menu_commands_test reference, which protected access would not allow from the
// test classes derived from this one.
class menu_commands_test : public ::testing::Test {
public:
    fake_host host;
    fake_menu_commands playback_commands;
    fake_menu_commands other_commands;
    fake_menu_group playback{mainmenu_groups::playback, nowhere, "Playback"};
    // The last argument makes this a plain section and not a submenu: its name never appears in a
    // path, but the walk still goes through it to its parent.
    fake_menu_group controls{mainmenu_groups::playback_controls, mainmenu_groups::playback, "controls", false};

    void SetUp() override {
        build_menu();
        host.install();
    }
    // The Playback menu with its controls section and two commands, and a service of other commands.
    void build_menu() {
        // The remembered places outlive a test and a case. Without this, a lookup could start from
        // a place found in an earlier menu.
        menu_commands::forget();
        playback = fake_menu_group{mainmenu_groups::playback, nowhere, "Playback"};
        controls = fake_menu_group{mainmenu_groups::playback_controls, mainmenu_groups::playback, "controls", false};
        playback_commands.parent = mainmenu_groups::playback_controls;
        playback_commands.commands = {{stop, "Stop"}, {play_or_pause, "Play or pause"}};
        other_commands.parent = nowhere;
        // The service without the wanted commands comes first, so a lookup has to go past it. The
        // order also decides the order of listing.
        host.menu_commands = {&other_commands, &playback_commands};
        host.menu_groups = {&controls, &playback};
    }
    void TearDown() override {
        // Forgotten before the counts are read, so that a reference held for the cache cannot be
        // taken for a leak, and before the fakes are destroyed with the fixture.
        menu_commands::forget();
        EXPECT_EQ(playback_commands.references, 0);
        EXPECT_EQ(other_commands.references, 0);
        EXPECT_EQ(playback.references, 0);
        EXPECT_EQ(controls.references, 0);
    }
    // Looks the command up and builds its path, the way run() has to before it can name a command.
    // The service pointer releases its reference on return, which the counts in TearDown() rely
    // on.
    std::string path(const GUID& command) {
        service_ptr_t<mainmenu_commands> service;
        t_uint32 index = 0;
        if (!menu_commands::find(command, service, index)) return "(not found)";
        component_text out;
        menu_commands::path_of(*service.get(), index, out);
        return text_of(out);
    }
};

TEST_F(menu_commands_test, a_command_is_named_by_its_submenus_from_the_top) {
    // The walk goes up from the command: the controls section adds nothing, Playback adds its
    // name, and its parent nowhere ends it. The names are then put in order from the top.
    EXPECT_EQ(path(play_or_pause), "Playback / Play or pause");
    other_commands.commands = {{group_a, "Exit"}};
    EXPECT_EQ(path(group_a), "Exit") << "a command at the top of the menu";
}

TEST_F(menu_commands_test, odd_groups_and_names_still_give_a_path) {
    const struct {
        const char* name;
        std::function<void(menu_commands_test&)> setup;
        std::string expected;
    } cases[] = {
        {"groups in a circle end at the first repeat",
         [](menu_commands_test& t) {
             // The group is its own parent. Its name is taken once and the walk stops when the
             // same GUID comes up again, instead of running for ever.
             t.playback.parent = mainmenu_groups::playback;
         },
         "Playback / Play or pause"},
        {"two submenus in a circle",
         [](menu_commands_test& t) {
             // The command sits in group_a, "Playback", whose parent is group_b, "B", whose parent
             // is group_a again. The walk stops there with two names, and reversed they read B /
             // Playback.
             t.playback.guid = group_a;
             t.playback.parent = group_b;
             t.controls.guid = group_b;
             t.controls.parent = group_a;
             t.controls.popup = true;
             t.controls.name = "B";
             t.playback_commands.parent = group_a;
         },
         "B / Playback / Play or pause"},
        {"a submenu with an empty name adds nothing", [](menu_commands_test& t) { t.playback.name.clear(); }, "Play or pause"},
        {"a command with an empty name is told by its GUID",
         [](menu_commands_test& t) { t.playback_commands.commands[1].name.clear(); },
         "Playback / {8DEBC44E-EDA2-48D4-8696-31FC29D1F383}"},
        {"a 64 KiB name is kept whole",
         [](menu_commands_test& t) { t.playback_commands.commands[1].name.assign(64 * 1024, 'n'); },
         "Playback / " + std::string(64 * 1024, 'n')},
        {"a parent that no group has ends the path", [](menu_commands_test& t) { t.host.menu_groups.clear(); }, "Play or pause"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt before the setup, because the setups change only what differs from the ordinary
        // menu.
        build_menu();
        c.setup(*this);
        EXPECT_EQ(path(play_or_pause), c.expected);
    }
}

TEST_F(menu_commands_test, the_place_found_is_looked_at_first_and_looked_for_again_when_it_moved) {
    // This first lookup fills the cache; the calls it made are cleared so that only those of the
    // next one are counted.
    ASSERT_EQ(path(play_or_pause), "Playback / Play or pause");
    playback_commands.calls.clear();
    service_ptr_t<mainmenu_commands> service;
    t_uint32 index = 0;
    ASSERT_TRUE(menu_commands::find(play_or_pause, service, index));
    EXPECT_EQ(index, 1u);
    // A single call at the remembered index is enough to confirm the place. A full search would
    // have asked for index 0 as well.
    EXPECT_EQ(playback_commands.calls, lines{"get_command(1)"}) << "the cached place was not used";
    service.release();

    // Moved to another service at another index (its component was updated).
    other_commands.commands = {{group_b, "Other"}, {group_a, "Another"}, {play_or_pause, "Play or pause"}};
    // Index 1, the remembered place, is now past the end of this service's single command. The
    // lookup must notice that and search all services again.
    playback_commands.commands.pop_back();
    ASSERT_TRUE(menu_commands::find(play_or_pause, service, index));
    EXPECT_EQ(service.get(), &other_commands);
    EXPECT_EQ(index, 2u);
    service.release();

    // Gone from every service.
    other_commands.commands.pop_back();
    // The place remembered a moment ago is stale too. A failed lookup must leave the pointer
    // empty, so that a caller cannot use the service of the earlier find.
    EXPECT_FALSE(menu_commands::find(play_or_pause, service, index));
    EXPECT_FALSE(service);
}

TEST_F(menu_commands_test, running_a_command_executes_it_with_a_null_callback_and_says_so) {
    EXPECT_EQ(menu_commands::run(play_or_pause), menu_commands::outcome::executed);
    // Exactly one command ran, and it was the one at the index found.
    EXPECT_EQ(playback_commands.commands[1].executed, 1);
    EXPECT_EQ(playback_commands.commands[0].executed, 0);
    EXPECT_EQ(playback_commands.bad_callbacks, 0);
    EXPECT_EQ(host.lines(), lines{"foo_kavu: Playback / Play or pause command received"});
}

TEST_F(menu_commands_test, a_disabled_or_missing_command_is_not_run_and_the_console_says_why) {
    // A second flag is set along with the disabled one, so the test for it has to look at the bit
    // and not compare the whole value.
    playback_commands.commands[0].flags = mainmenu_commands::flag_disabled | mainmenu_commands::flag_checked;
    EXPECT_EQ(menu_commands::run(stop), menu_commands::outcome::disabled);
    EXPECT_EQ(playback_commands.commands[0].executed, 0);

    // Checked or hidden by default is no reason not to run it.
    playback_commands.commands[0].flags = mainmenu_commands::flag_checked | mainmenu_commands::flag_hidden_by_default;
    EXPECT_EQ(menu_commands::run(stop), menu_commands::outcome::executed);
    EXPECT_EQ(playback_commands.commands[0].executed, 1);

    // Removed after it was found once; then a player whose service has no commands at all.
    playback_commands.commands.erase(playback_commands.commands.begin());
    EXPECT_EQ(menu_commands::run(stop), menu_commands::outcome::missing);
    playback_commands.commands.clear();
    EXPECT_EQ(menu_commands::run(play_or_pause), menu_commands::outcome::missing);
    // Four runs give five lines: the disabled one is first reported as received and then as not
    // run. A missing command is named by its GUID, since there is no service left to ask for its
    // name.
    EXPECT_EQ(host.lines(), (lines{"foo_kavu: Playback / Stop command received",
                                   "foo_kavu: Playback / Stop is disabled in the player; it is not run",
                                   "foo_kavu: Playback / Stop command received",
                                   "foo_kavu: no command {C3378028-165F-4374-966C-2FA2E0FCD3A8} in this player",
                                   "foo_kavu: no command {8DEBC44E-EDA2-48D4-8696-31FC29D1F383} in this player"}));
}

TEST_F(menu_commands_test, every_command_of_every_service_is_listed_in_the_players_order) {
    other_commands.commands = {{group_a, "A"}};
    std::vector<std::string> seen;
    menu_commands::for_each(
        [](void* context, mainmenu_commands& service, t_uint32 index, const GUID&) {
            component_text name;
            service.get_name(index, name);
            // The list copies the characters into a string of its own; name is gone when the
            // callback returns.
            static_cast<std::vector<std::string>*>(context)->push_back(name.get_ptr());
            return true;
        },
        &seen);
    EXPECT_EQ(seen, (lines{"A", "Stop", "Play or pause"}));
}

}  // namespace
