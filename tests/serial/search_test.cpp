// The search for the receiver on real Win32 COM ports: Wine's serial driver on a pseudo-terminal whose
// other end is the receiver simulator (run by tests/with-sim), and COM names mapped to what is no
// receiver.
#include "serial/search.h"
#include "tests/support/sim_client.h"
#include "tests/support/win32_faults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr UINT search_message = WM_USER + 7;
// Every answer comes within the watch of 1 s, the open and the write; wide for a loaded machine.
constexpr DWORD answer_bound_ms = 8000;
// A COM number that with-sim and the simulator never hand out, and nothing else maps.
constexpr wchar_t unmapped_port[] = L"COM255";

const CSerialSearch::Line line_8n1 = {9600, 8, NOPARITY, ONESTOPBIT, 0, true, true, 0};

DWORD elapsed_since(DWORD start) { return GetTickCount() - start; }

class message_window {
public:
    message_window() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kavu_search_test";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }
    ~message_window() {
        if (window_) DestroyWindow(window_);
    }
    HWND get() const { return window_; }

    bool next(DWORD timeout_ms, MSG* out) {
        const DWORD start = GetTickCount();
        for (;;) {
            if (PeekMessageW(out, window_, search_message, search_message, PM_REMOVE)) return true;
            const DWORD spent = elapsed_since(start);
            if (spent >= timeout_ms) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - spent, QS_POSTMESSAGE);
        }
    }

private:
    HWND window_ = nullptr;
};

// What one search posted, in order.
struct outcome {
    std::vector<std::pair<size_t, CSerialSearch::EAnswer>> answers;  // the finish excluded
    bool finished = false;
    size_t others = 0;  // messages of another search's number, left out
    DWORD took_ms = 0;
};

// Collects the answers of the search started last, up to its finish.
outcome collect(message_window& window, size_t count, WORD number, DWORD bound_ms = answer_bound_ms) {
    outcome out;
    const DWORD start = GetTickCount();
    MSG msg;
    while (!out.finished && window.next(bound_ms - std::min(bound_ms, elapsed_since(start)), &msg)) {
        if (CSerialSearch::NumberOf(msg.lParam) != number) {
            ++out.others;
            continue;
        }
        const CSerialSearch::EAnswer answer = CSerialSearch::AnswerOf(msg.lParam);
        if (answer == CSerialSearch::EAnswerFinished) {
            EXPECT_EQ(msg.wParam, count) << "the finish names the count";
            out.finished = true;
        } else {
            out.answers.emplace_back(msg.wParam, answer);
        }
    }
    out.took_ms = elapsed_since(start);
    return out;
}

// Wine only: the Unix path of a Windows path, for handing things to the simulator.
std::string unix_path(const wchar_t* windows_path) {
    using to_unix = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<to_unix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return std::string();
    char* path = convert(windows_path);
    if (!path) return std::string();
    std::string result(path);
    HeapFree(GetProcessHeap(), 0, path);
    return result;
}

class serial_search : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << sim.error();
        com = sim_client::com_name();
        ASSERT_FALSE(com.empty());
        ASSERT_TRUE(sim.set_ok(true)) << sim.error();
        ASSERT_TRUE(sim.flush()) << sim.error();
        ASSERT_TRUE(sim.clear()) << sim.error();
        ASSERT_NE(window.get(), nullptr);
    }

    // A serial line that takes the init string and never answers: a terminal's master side.
    std::wstring silent_port() {
        const std::wstring name = sim.map("/dev/ptmx");
        EXPECT_FALSE(name.empty()) << sim.error();
        return name;
    }

    bool start(CSerialSearch& search, const std::vector<std::wstring>& names, WORD number,
               const CSerialSearch::Line& line = line_8n1) {
        std::vector<const wchar_t*> ports;
        for (const std::wstring& name : names) ports.push_back(name.c_str());
        return search.Start(ports.data(), ports.size(), line, "IR", 2, window.get(), search_message, number);
    }

    sim_client sim;
    std::wstring com;
    message_window window;
};

TEST_F(serial_search, EachPortAnswersOnceWithWhatItIsAndTheFinishComesLast) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    const std::string folder = unix_path(temp);
    ASSERT_FALSE(folder.empty()) << "not running under Wine";
    const std::wstring on_folder = sim.map(folder);
    const std::wstring on_null = sim.map("/dev/null");
    const std::wstring silent = silent_port();
    ASSERT_FALSE(on_folder.empty() || on_null.empty() || silent.empty()) << sim.error();
    const std::wstring too_long(CSerial::MaxDevicePath, L'x');

    const struct {
        const char* what;
        std::wstring name;
        CSerialSearch::EAnswer answer;
    } cases[] = {
        {"the simulated receiver", com, CSerialSearch::EAnswerOk},
        {"a line that never answers", silent, CSerialSearch::EAnswerSilent},
        {"an unmapped COM name", unmapped_port, CSerialSearch::EAnswerMissing},
        // What a port held by another program gives on Windows.
        {"a COM name mapped to a folder", on_folder, CSerialSearch::EAnswerInUse},
        {"a COM name mapped to /dev/null: no serial port", on_null, CSerialSearch::EAnswerFailed},
        {"a name that fits no device path", too_long, CSerialSearch::EAnswerFailed},
    };
    std::vector<std::wstring> names;
    for (const auto& c : cases) names.push_back(c.name);

    CSerialSearch search;
    ASSERT_TRUE(start(search, names, 41));
    const outcome got = collect(window, names.size(), 41);
    ASSERT_TRUE(got.finished);
    EXPECT_EQ(got.others, 0u);
    std::map<size_t, std::vector<CSerialSearch::EAnswer>> by_port;
    for (const auto& a : got.answers) by_port[a.first].push_back(a.second);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(by_port[i].size(), 1u) << cases[i].what;
        EXPECT_EQ(by_port[i][0], cases[i].answer) << cases[i].what;
    }
    EXPECT_EQ(by_port.size(), names.size()) << "an answer for a port that was not asked";
    // The receiver heard the init string once.
    EXPECT_EQ(to_hex(sim.received(2)), "4952");
}

// The search opens the line as the receiver's port is opened: at another baud rate than the
// receiver's, the receiver hears no init string and says nothing.
TEST_F(serial_search, TheLineIsSetUpAsGiven) {
    ASSERT_EQ(sim.command("line 19200 7 even 2").rfind("ok", 0), 0u);
    const struct {
        const char* what;
        CSerialSearch::Line line;
        CSerialSearch::EAnswer answer;
    } cases[] = {
        {"the receiver's own framing", {19200, 7, EVENPARITY, TWOSTOPBITS, 0, true, true, 0}, CSerialSearch::EAnswerOk},
        {"another baud rate", {9600, 7, EVENPARITY, TWOSTOPBITS, 0, true, true, 0}, CSerialSearch::EAnswerSilent},
        {"a higher baud rate", {38400, 7, EVENPARITY, TWOSTOPBITS, 0, true, true, 0}, CSerialSearch::EAnswerSilent},
    };
    WORD number = 1;
    for (const auto& c : cases) {
        ASSERT_TRUE(sim.flush());
        CSerialSearch search;
        ASSERT_TRUE(start(search, {com}, number, c.line)) << c.what;
        const outcome got = collect(window, 1, number);
        ASSERT_TRUE(got.finished) << c.what;
        ASSERT_EQ(got.answers.size(), 1u) << c.what;
        EXPECT_EQ(got.answers[0].second, c.answer) << c.what;
        ++number;
    }
    sim.command("line port");
}

// Each port is closed before its answer is posted: under Windows' rule of one handle per port, the
// port that answered opens at once, as "Use this port" opens it.
TEST_F(serial_search, APortThatAnsweredIsClosedAgainBeforeItsAnswerComes) {
    win32_faults faults;
    faults.one_handle_per_port(true);
    CSerialSearch search;
    ASSERT_TRUE(start(search, {com}, 3));
    MSG msg;
    ASSERT_TRUE(window.next(answer_bound_ms, &msg));
    EXPECT_EQ(CSerialSearch::AnswerOf(msg.lParam), CSerialSearch::EAnswerOk);
    EXPECT_EQ(CSerial::CheckPort(com.c_str()), CSerial::EPortAvailable);
    // And one that another program holds is said to be in use, not opened.
    faults.hold_port(com, true);
    ASSERT_TRUE(start(search, {com}, 4));
    const outcome held = collect(window, 1, 4);
    ASSERT_EQ(held.answers.size(), 1u);
    EXPECT_EQ(held.answers[0].second, CSerialSearch::EAnswerInUse);
    faults.hold_port(com, false);
}

// Seventeen ports that each take the whole watch: eight at once need three rounds of it, where nine
// or more would need two at most, and one at a time seventeen.
TEST_F(serial_search, AtMostEightPortsAreTriedAtOnce) {
    std::vector<std::wstring> names;
    for (int i = 0; i < 17; ++i) names.push_back(silent_port());
    for (const std::wstring& name : names) ASSERT_FALSE(name.empty());
    CSerialSearch search;
    ASSERT_TRUE(start(search, names, 5));
    const outcome got = collect(window, names.size(), 5, 60000);
    ASSERT_TRUE(got.finished);
    ASSERT_EQ(got.answers.size(), names.size());
    for (const auto& a : got.answers) EXPECT_EQ(a.second, CSerialSearch::EAnswerSilent) << a.first;
    EXPECT_GE(got.took_ms, 3 * CSerialSearch::WatchMs - 100) << "more than eight at once";
    EXPECT_LT(got.took_ms, 10 * CSerialSearch::WatchMs) << "not at once at all";
}

// Stop ends the search at once: nothing more is posted, though the watches under way had most of
// their second to go; a search started after it posts with its own number only.
TEST_F(serial_search, AStoppedSearchPostsNothingMoreAndTheNextOneOnlyItsOwn) {
    std::vector<std::wstring> names;
    for (int i = 0; i < 4; ++i) names.push_back(silent_port());
    CSerialSearch search;
    ASSERT_TRUE(start(search, names, 6));
    search.Stop();
    MSG msg;
    EXPECT_FALSE(window.next(2 * CSerialSearch::WatchMs, &msg)) << "a stopped search posted";

    ASSERT_TRUE(start(search, {com}, 7));
    const outcome got = collect(window, 1, 7);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.others, 0u) << "the stopped search posted";
    ASSERT_EQ(got.answers.size(), 1u);
    EXPECT_EQ(got.answers[0].second, CSerialSearch::EAnswerOk);

    // A search of nothing is over at once; too many ports start nothing.
    ASSERT_TRUE(start(search, {}, 8));
    EXPECT_TRUE(collect(window, 0, 8, 1000).finished);
    std::vector<std::wstring> many(CSerialSearch::MaxPorts + 1, com);
    EXPECT_FALSE(start(search, many, 9));
}

}  // namespace
