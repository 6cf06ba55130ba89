// The tests find their own windows among those of the programs beside them (tests/support/window_walk.h).
#include "support/window_walk.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr int churners = 4;
constexpr int lookups = 3000;

// Windows of this test's own class: one message-only, one top-level.
struct own_windows {
    own_windows() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.lpszClassName = L"kavuwalked";
        RegisterClassW(&window_class);
        message_only = CreateWindowExW(0, L"kavuwalked", L"walked", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        top_level = CreateWindowExW(0, L"kavuwalked", L"walked", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ~own_windows() {
        DestroyWindow(message_only);
        DestroyWindow(top_level);
        UnregisterClassW(L"kavuwalked", nullptr);
    }
    HWND message_only;
    HWND top_level;
};

// Programs beside the test that make and destroy windows all the time, started and stopped by it.
class churning_programs {
public:
    churning_programs() {
        const std::wstring tag = std::to_wstring(GetCurrentProcessId());
        stop_name_ = L"kavu-churn-stop-" + tag;
        stop_ = CreateEventW(nullptr, TRUE, FALSE, stop_name_.c_str());
        for (int i = 0; i < churners; ++i) {
            const std::wstring ready_name = L"kavu-churn-ready-" + tag + L"-" + std::to_wstring(i);
            HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
            ready_.push_back(ready);
            std::wstring command = L"\"" KAVU_WINDOW_CHURN_EXE L"\" " + ready_name + L" " + stop_name_;
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
                CloseHandle(started.hThread);
                processes_.push_back(started.hProcess);
            }
        }
    }
    ~churning_programs() {
        SetEvent(stop_);
        if (!processes_.empty())
            WaitForMultipleObjects(static_cast<DWORD>(processes_.size()), processes_.data(), TRUE, 30000);
        for (HANDLE h : processes_) CloseHandle(h);
        for (HANDLE h : ready_) CloseHandle(h);
        CloseHandle(stop_);
    }
    // True once every one of them has made and destroyed its first windows.
    bool wait_until_churning() const {
        return processes_.size() == static_cast<std::size_t>(churners) &&
               WaitForMultipleObjects(static_cast<DWORD>(ready_.size()), ready_.data(), TRUE, 60000) == WAIT_OBJECT_0;
    }

private:
    std::wstring stop_name_;
    HANDLE stop_ = nullptr;
    std::vector<HANDLE> ready_;
    std::vector<HANDLE> processes_;
};

// A FindWindowEx walk that goes on from a window of another program that is being destroyed ends early
// and misses the rest: with four programs churning beside it, such a walk missed the test's own
// message-only window 1 to 12 times in 3,000 lookups. Listed at once, it is found every time.
TEST(window_walk, finds_its_own_windows_every_time_while_programs_beside_it_make_and_destroy_theirs) {
    own_windows own;
    ASSERT_NE(own.message_only, nullptr);
    ASSERT_NE(own.top_level, nullptr);
    churning_programs beside;
    ASSERT_TRUE(beside.wait_until_churning()) << "the programs beside the test did not start churning";
    int message_only_missed = 0, top_level_missed = 0;
    for (int i = 0; i < lookups; ++i) {
        if (windows_of_process(HWND_MESSAGE, L"kavuwalked", L"walked") != std::vector<HWND>{own.message_only})
            ++message_only_missed;
        if (windows_of_process(nullptr, L"kavuwalked", L"walked") != std::vector<HWND>{own.top_level}) ++top_level_missed;
    }
    EXPECT_EQ(message_only_missed, 0) << "of " << lookups << " lookups of the message-only window";
    EXPECT_EQ(top_level_missed, 0) << "of " << lookups << " lookups of the top-level window";
}

// The class, the title and the process are what tell the windows apart.
TEST(window_walk, lists_only_this_processs_windows_of_the_class_and_title) {
    own_windows own;
    EXPECT_EQ(windows_of_process(HWND_MESSAGE, L"KAVUWALKED", L"walked"), std::vector<HWND>{own.message_only})
        << "a class name matches in any case, as the system's does";
    EXPECT_TRUE(windows_of_process(HWND_MESSAGE, L"kavuwalked", L"Walked").empty()) << "a title matches exactly";
    EXPECT_TRUE(windows_of_process(HWND_MESSAGE, L"kavuwalke", nullptr).empty());
    EXPECT_EQ(windows_of_process(nullptr, L"kavuwalked", nullptr), std::vector<HWND>{own.top_level});
    // No window belongs to process 0 (the walk's own test beside this one, another process, has windows
    // of this class and title, and Wine numbers processes close together).
    EXPECT_TRUE(windows_of_process(HWND_MESSAGE, L"kavuwalked", L"walked", 0).empty());
}

}  // namespace
