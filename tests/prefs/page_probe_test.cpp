// The port list's probes as a slow device meets them: a port whose open takes seconds (a Bluetooth
// port whose device is off) must neither hold the page's opening nor outlive it as anything but a
// thread that ends by itself.
#include "page_fixture.h"

#include "reliability/process_state.h"
#include "settings/settings.h"
#include "support/win32_faults.h"

#include <string>
#include <vector>

namespace {

using names = std::vector<std::wstring>;

// The answers of the page's probes, and of the threads that end after them, are waited for this long.
constexpr DWORD answer_timeout_ms = 5000;

class page_probe : public page_fixture {
protected:
    // Dispatches messages until the process holds what the baseline held (the probe threads have
    // ended and given back what they took), or the time-out has passed.
    static bool settles_to(const process_state& baseline) {
        process_state now = process_state::now();
        pump_until(
            [&] {
                now = process_state::now();
                return nothing_left_behind(baseline, now);
            },
            answer_timeout_ms);
        pump_for(0);
        return nothing_left_behind(baseline, process_state::now());
    }
};

const names fast_ports = {L"COM2", L"COM5", L"\\\\.\\CNCA0"};
const names fast_labels = {L"COM2", L"COM5", L"CNCA0"};
const names all_labels = {L"COM2", L"COM3", L"COM5", L"CNCA0"};

struct late_case {
    const char* configured;
    int selected_at_once;  // index in fast_labels, -1 for none
    const wchar_t* selected_after;
};

// The configured port is selected when it is listed, whether at once or when its answer comes; an
// entry that comes later before the selected one leaves the selection on the same port.
const late_case late_cases[] = {
    {"COM3", -1, L"COM3"},
    {"cncA0", 2, L"CNCA0"},
    {"COM2", 0, L"COM2"},
    {"COM9", -1, L""},
};

TEST_F(page_probe, the_page_opens_without_the_slow_port_and_lists_it_in_order_when_it_answers) {
    for (const late_case& c : late_cases) {
        SCOPED_TRACE(std::string("configured port ") + c.configured);
        stand_in_ports ports(fast_ports, L"COM3");
        cfg_port.set_string(c.configured);
        ASSERT_TRUE(open_page());
        EXPECT_EQ(ports.slow_answers(), 0) << "the page waited for the slow port before it was created";
        EXPECT_EQ(entries(IDC_PORT), fast_labels) << "the fast ports are not listed at once, in order";
        EXPECT_EQ(selection(IDC_PORT), c.selected_at_once);

        ports.release_slow();
        EXPECT_TRUE(pump_until([&] { return entries(IDC_PORT).size() == all_labels.size(); }, answer_timeout_ms));
        EXPECT_EQ(entries(IDC_PORT), all_labels) << "the slow port is not added in its place";
        EXPECT_EQ(selected_text(IDC_PORT), c.selected_after);
        EXPECT_STREQ(cfg_port.get_ptr(), c.configured) << "the page changed the setting";
        close_page();
    }
}

// The late answer's post is refused at first (a full queue): it is tried again, and the port still
// appears in its place.
TEST_F(page_probe, a_late_answer_that_the_queue_refuses_at_first_still_lists_the_port) {
    constexpr UINT probed_message = WM_APP + 3;
    constexpr unsigned refusals = 3;
    win32_faults faults;
    stand_in_ports ports(fast_ports, L"COM3");
    cfg_port.set_string("COM3");
    ASSERT_TRUE(open_page());
    ASSERT_EQ(entries(IDC_PORT), fast_labels);
    faults.fail(win32_faults::post_message, ERROR_NOT_ENOUGH_QUOTA, 0, refusals, L"", probed_message);
    ports.release_slow();
    EXPECT_TRUE(pump_until([&] { return entries(IDC_PORT).size() == all_labels.size(); }, answer_timeout_ms))
        << "the refused answer was lost";
    EXPECT_EQ(entries(IDC_PORT), all_labels);
    EXPECT_EQ(selected_text(IDC_PORT), L"COM3");
    EXPECT_EQ(faults.failed(win32_faults::post_message), refusals);
    close_page();
}

TEST_F(page_probe, closing_the_page_before_the_slow_port_answers_leaves_nothing_running_and_nothing_behind) {
    stand_in_ports ports(fast_ports, L"COM3");
    // A first page, all of whose answers come, so that whatever the system makes once is there
    // before the baseline.
    const process_state before_warm_up = process_state::now();
    ports.release_slow();
    ASSERT_TRUE(open_page());
    ASSERT_TRUE(pump_until([&] { return entries(IDC_PORT).size() == all_labels.size(); }, answer_timeout_ms));
    close_page();
    ASSERT_TRUE(pump_until([&] { return process_state::now().threads == before_warm_up.threads; }, answer_timeout_ms))
        << "the probe threads of a page whose probes all answered did not end";
    const process_state baseline = process_state::now();

    ports.hold_slow();
    const LONG slow_before = ports.slow_answers();
    ASSERT_TRUE(open_page());
    EXPECT_EQ(ports.slow_answers(), slow_before) << "the page waited for the slow port before it was created";
    close_page();

    // The next page finds COM3 absent; the closed page's late answer must not reach it.
    ports.reconfigure(fast_ports, L"");
    ASSERT_TRUE(open_page());
    EXPECT_EQ(entries(IDC_PORT), fast_labels);
    ports.release_slow();
    EXPECT_TRUE(pump_until([&] { return ports.slow_answers() > slow_before; }, answer_timeout_ms))
        << "the closed page's slow probe never answered";
    // An open page whose answers are all in holds nothing of its probes. Once every probe thread
    // has ended, whatever any of them posted is waiting in the queue.
    EXPECT_TRUE(settles_to(baseline));
    EXPECT_EQ(entries(IDC_PORT), fast_labels) << "an answer for a closed page reached the next one";
    close_page();
    EXPECT_TRUE(settles_to(baseline));
}

}  // namespace
