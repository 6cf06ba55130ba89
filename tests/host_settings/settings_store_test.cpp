// The fourteen settings as the other subsystems see them: defaults, reset and the string operations.
#include "config_support.h"

#include <cstring>

class settings_store : public settings_test {};

TEST_F(settings_store, settings_hold_the_table_defaults_at_load) {
    EXPECT_EQ(settings_snapshot::take(), settings_snapshot::defaults());
}

TEST_F(settings_store, reset_puts_every_setting_back_to_its_default) {
    const settings_snapshot changed = changed_values();
    changed.apply();
    // Shows that the changes took hold. If apply() did nothing, the settings could still hold
    // their defaults and the check after the reset would prove nothing.
    ASSERT_EQ(settings_snapshot::take(), changed);

    reset_settings_to_defaults();

    EXPECT_EQ(settings_snapshot::take(), settings_snapshot::defaults());
}

TEST_F(settings_store, a_string_setting_keeps_its_own_copy_of_the_text) {
    char text[] = "COM7";
    cfg_port.set_string(text);
    // A setting that kept only the pointer would now read "COM9".
    text[3] = '9';
    EXPECT_STREQ(cfg_port.get_ptr(), "COM7");
    EXPECT_EQ(cfg_port.length(), 4u);
}

TEST_F(settings_store, a_string_setting_can_take_its_own_text_or_a_part_of_it) {
    // The source lies in the setting's own storage here, so set_string() must not free or
    // overwrite that storage before it has copied the text. One character further on, "COM1" gives
    // "OM1".
    cfg_port.set_string(cfg_port.get_ptr());
    EXPECT_STREQ(cfg_port.get_ptr(), "COM1");
    cfg_port.set_string(cfg_port.get_ptr() + 1);
    EXPECT_STREQ(cfg_port.get_ptr(), "OM1");
    EXPECT_EQ(cfg_port.length(), 3u);
}

TEST_F(settings_store, the_counted_form_copies_up_to_the_count_or_a_nul_before_it) {
    const struct {
        const char* text;
        t_size count;
        const char* held;
    } cases[] = {
        {"COM12", 4, "COM1"},
        {"COM12", 5, "COM12"},
        {"AB\0CD", 5, "AB"},
        {"COM12", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        // The same setting is used for all cases, so "AB" also follows the longer "COM12" and
        // nothing of the old tail may remain. With count 4 the copy stops before the source's
        // terminator, so the setting has to add its own.
        cfg_initstring.set_string(c.text, c.count);
        EXPECT_STREQ(cfg_initstring.get_ptr(), c.held);
        EXPECT_EQ(cfg_initstring.length(), std::strlen(c.held));
    }
}

TEST_F(settings_store, the_empty_text_and_null_leave_a_terminated_empty_text) {
    for (const char* text : {"", static_cast<const char*>(nullptr)}) {
        // Filled again on each pass, so the empty result must come from the call under test and
        // not from the pass before.
        cfg_initstring.set_string("IR");
        cfg_initstring.set_string(text);
        ASSERT_NE(cfg_initstring.get_ptr(), nullptr);
        EXPECT_STREQ(cfg_initstring.get_ptr(), "");
        EXPECT_EQ(cfg_initstring.length(), 0u);
    }
}
