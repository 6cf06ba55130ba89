// The page as players from 1.0 on open it: instantiate gives an instance that holds the page's dialog
// and the player's callback.
#include "page_fixture.h"

#include "receiver/learning.h"
#include "settings/settings.h"

namespace {

class counting_callback : public preferences_page_callback {
public:
    int service_release() override { return --references; }
    int service_add_ref() override { return ++references; }
    bool service_query(service_ptr_t<service_base>&, const GUID&) override { return false; }
    void on_state_changed() override { ++calls; }
    int references = 0;  // add_ref minus release
    int calls = 0;
};

class page_instance : public page_fixture {
protected:
    // The instance's only reference, as the player gets it.
    preferences_page_instance* instantiate(preferences_page_callback* callback) {
        preferences_page_instance* made = nullptr;
        callback_for_instantiate argument(callback);
        EXPECT_EQ(service.instantiate(&made, parent, argument.get()), &made);
        EXPECT_NE(made, nullptr);
        if (made) page = made->get_wnd();
        return made;
    }
};

TEST_F(page_instance, answers_every_page_interface_and_holds_the_dialog) {
    for (const GUID& g : {preferences_page::class_guid, preferences_page_v2::class_guid, preferences_page_v3::class_guid}) {
        service_ptr_t<service_base> out;
        EXPECT_TRUE(service.service_query(out, g));
        EXPECT_EQ(out.get(), static_cast<service_base*>(&service));
    }
    EXPECT_EQ(service.get_sort_priority(), 0.0);

    preferences_page_instance* instance = instantiate(nullptr);
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, g_page_window);
    EXPECT_EQ(GetAncestor(page, GA_PARENT), parent);
    EXPECT_EQ(instance->get_state(), static_cast<t_uint32>(preferences_page_instance::state_resettable))
        << "this host offers no dark mode";
    DestroyWindow(page);
    EXPECT_EQ(instance->get_wnd(), nullptr) << "the instance still names the destroyed window";
    EXPECT_EQ(instance->service_release(), 0);
    page = nullptr;
}

TEST_F(page_instance, keeps_the_callback_until_it_goes) {
    counting_callback callback;
    preferences_page_instance* instance = instantiate(&callback);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(callback.references, 1);
    EXPECT_EQ(instance->service_add_ref(), 2);
    EXPECT_EQ(instance->service_release(), 1);
    DestroyWindow(page);
    page = nullptr;
    EXPECT_EQ(callback.references, 1) << "released with the window rather than with the instance";
    instance->service_release();
    EXPECT_EQ(callback.references, 0);
    EXPECT_EQ(callback.calls, 0);
}

TEST_F(page_instance, released_with_its_window_still_open_destroys_it) {
    preferences_page_instance* first = instantiate(nullptr);
    ASSERT_NE(first, nullptr);
    const HWND first_window = page;
    first->service_release();
    EXPECT_FALSE(IsWindow(first_window));

    // A window that the player destroyed first is left to it: the instance's release touches no other.
    preferences_page_instance* second = instantiate(nullptr);
    ASSERT_NE(second, nullptr);
    const HWND second_window = page;
    DestroyWindow(second_window);
    preferences_page_instance* third = instantiate(nullptr);
    ASSERT_NE(third, nullptr);
    second->service_release();
    EXPECT_TRUE(IsWindow(page)) << "the second instance's release destroyed the third's window";
    EXPECT_EQ(g_page_window, page);
    third->service_release();
    EXPECT_FALSE(IsWindow(page));
    page = nullptr;
}

// The player does not create the page again after the instance's reset, so the open page shows the
// defaults itself, as a new page would: no learn button pressed, learning ended.
TEST_F(page_instance, reset_shows_the_defaults_on_the_open_page_and_tells_the_player) {
    cfg_baudrate = 19200;
    cfg_parity = 1;
    cfg_initstring.set_string("ATZ");
    cfg_startupdelay = 1234;
    cfg_codelength = 6;
    cfg_dtr = false;
    counting_callback callback;
    preferences_page_instance* instance = instantiate(&callback);
    ASSERT_NE(instance, nullptr);
    ShowWindow(page, SW_SHOWNA);
    click(IDC_ENABLED);  // the port cannot be opened here, and Enabled stays on
    click(IDC_LEARN_PLAY);
    ASSERT_TRUE(checked(IDC_LEARN_PLAY));
    ASSERT_NE(g_learning_target, 0);
    ASSERT_EQ(narrow(selected_text(IDC_BAUDRATE)), "19200");

    instance->reset();
    EXPECT_EQ(callback.calls, 1);
    reset_settings_to_defaults();
    const settings_snapshot defaults = settings_snapshot::take();
    EXPECT_EQ(narrow(selected_text(IDC_BAUDRATE)), "9600");
    EXPECT_EQ(narrow(selected_text(IDC_PARITY)), "None");
    EXPECT_EQ(narrow(text_of(IDC_INITSTRING)), "IR");
    EXPECT_EQ(narrow(text_of(IDC_STARTUPDELAY)), "50");
    EXPECT_EQ(narrow(selected_text(IDC_CODELENGTH)), "4 bytes");
    EXPECT_TRUE(checked(IDC_DTR));
    EXPECT_FALSE(checked(IDC_ENABLED));
    EXPECT_FALSE(checked(IDC_LEARN_PLAY));
    EXPECT_EQ(g_learning_target, 0);
    EXPECT_TRUE(enabled(IDC_BAUDRATE)) << "the port settings are editable again with the receiver disabled";
    EXPECT_FALSE(enabled(IDC_LEARN_PLAY));

    // Showing the defaults stored nothing else.
    instance->reset();
    EXPECT_EQ(settings_snapshot::take(), defaults);
    EXPECT_EQ(callback.calls, 2);
    DestroyWindow(page);
    page = nullptr;
    instance->service_release();
    EXPECT_EQ(callback.references, 0);
}

}  // namespace
