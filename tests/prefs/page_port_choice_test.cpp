// A port that the user types or chooses on the kavu page is the user's: a receiver remembered on
// another port is forgotten there and then (it is not followed from the user's port, and the port's
// next "OK" names its device); one remembered on that same port stays.
#include "page_fixture.h"

#include "prefs/resource.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"

#include <cwchar>

namespace {

class page_port_choice : public page_fixture {
protected:
    void TearDown() override {
        forget_receiver();
        page_fixture::TearDown();
    }
    static void remember_the_receiver_on_com3() {
        receiver_identity r{};
        std::wcscpy(r.instance_id, L"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2");
        std::wcscpy(r.friendly, L"USB-SERIAL CH340 (COM3)");
        std::wcscpy(r.last_port, L"COM3");
        r.vendor = 0x1A86;
        r.product = 0x7523;
        remember_receiver(r);
    }
};

}  // namespace

TEST_F(page_port_choice, a_port_typed_or_chosen_forgets_a_receiver_of_another_port_and_keeps_its_own) {
    stand_in_ports ports({L"COM2", L"COM3"}, L"");
    const struct {
        const char* name;
        const wchar_t* typed;  // null: the list's entry is chosen
        int entry;
        const char* stored;
        bool kept;
    } cases[] = {
        {"another port typed", L"COM17", 0, "COM17", false},
        {"its own port typed, in another case", L"com3", 0, "com3", true},
        {"its own port chosen", nullptr, 1, "COM3", true},
        {"another port chosen", nullptr, 0, "COM2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_port.set_string("COM3");
        remember_the_receiver_on_com3();
        ASSERT_TRUE(open_page());
        if (c.typed) {
            type_over_combo(IDC_PORT, c.typed);
            leave_field();
        } else {
            choose(IDC_PORT, c.entry);
        }
        EXPECT_STREQ(cfg_port.get_ptr(), c.stored);
        EXPECT_EQ(remembered_receiver().known(), c.kept);
        close_page();
    }
}
