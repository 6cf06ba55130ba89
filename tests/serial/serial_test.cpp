// The serial port services on a real Win32 COM port: Wine's serial driver on a pseudo-terminal whose
// other end is the receiver simulator (run by tests/with-sim).
#include "serial/serial.h"
#include "tests/support/sim_client.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Wine's serial wait polls about once a millisecond and a byte's round trip is about 1 ms, but the
// tests share the machine with others: margins are wide so that only a real fault fails them.
constexpr DWORD arrival_timeout_ms = 3000;  // a byte from the simulator reaches the port or the window
constexpr DWORD at_once_ms = 250;           // "returns at once": a blocking call would never return
constexpr DWORD quiet_ms = 400;             // watching that no further notification comes
// Soaking up the reports of a burst that the pty handed over in pieces; wide for a loaded machine.
constexpr DWORD settle_ms = 300;
constexpr DWORD close_bound_ms = 5000;      // a close that takes longer is taken as hanging
constexpr DWORD lost_timeout_ms = 5000;     // the listener notices a vanished device
constexpr DWORD write_timeout_ms = 500;     // the bound given to a write that cannot finish

constexpr DWORD busy_probe_ms = 1000;      // how long the CPU use of a waiting port is measured
// The listener waits in its read and costs nothing, with or without bytes left unread; a listener
// that polled the port (as Wine's own WaitCommEvent does, about once a millisecond) costs 2 to 3% of
// a core, and a busy loop about half of one.
constexpr double max_cpu_share = 0.01;
// A new arrival is noticed at once even while older bytes stay unread.
constexpr DWORD prompt_ms = 1000;
// A new byte is reported in well under a millisecond plus the simulator's round trip.
constexpr double quick_report_ms = 20;

// The lost-port message the tests ask for.
constexpr UINT lost_message = WM_USER + 1;

// A COM number that with-sim and the simulator never hand out, and nothing else maps.
constexpr wchar_t unmapped_port[] = L"COM255";

using bytes = sim_client::bytes;

DWORD elapsed_since(DWORD start) { return GetTickCount() - start; }

double now_ms() {
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Some of what a port reports back differs under Wine; those checks say so where they are.
bool on_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A message-only window that only collects the messages posted to it.
class message_window {
public:
    message_window() {
        static const wchar_t* const class_name = register_class();
        window_ = CreateWindowExW(0, class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    }
    ~message_window() {
        if (window_) DestroyWindow(window_);
    }
    HWND get() const { return window_; }

    // The next message from first to last (WM_USER by default; 0, 0 for any) posted to the window,
    // waiting at most timeout_ms.
    bool next(DWORD timeout_ms, MSG* out, UINT first = WM_USER, UINT last = WM_USER) {
        const DWORD start = GetTickCount();
        for (;;) {
            if (PeekMessageW(out, window_, first, last, PM_REMOVE)) return true;
            const DWORD spent = elapsed_since(start);
            if (spent >= timeout_ms) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - spent, QS_POSTMESSAGE);
        }
    }
    // Every such message posted within the next period_ms.
    std::vector<MSG> collect(DWORD period_ms, UINT first = WM_USER, UINT last = WM_USER) {
        std::vector<MSG> messages;
        const DWORD start = GetTickCount();
        MSG msg;
        while (next(period_ms - std::min(period_ms, elapsed_since(start)), &msg, first, last)) messages.push_back(msg);
        return messages;
    }

private:
    static const wchar_t* register_class() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kavu_serial_test";
        RegisterClassW(&wc);
        return wc.lpszClassName;
    }
    HWND window_ = nullptr;
};

// The port object as the component holds it, plus a record of OnPortLost.
class watched_port : public CSerialWnd {
public:
    watched_port() : lost_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~watched_port() override { Close(); }
    bool lost_within(DWORD timeout_ms) const { return WaitForSingleObject(lost_.get(), timeout_ms) == WAIT_OBJECT_0; }
    void forget_loss() { ResetEvent(lost_.get()); }
    DWORD lost_error() const { return lost_error_; }

protected:
    void OnPortLost(DWORD error) override {
        lost_error_ = error;
        CSerialWnd::OnPortLost(error);
        SetEvent(lost_.get());
    }

private:
    Handle lost_;
    std::atomic<DWORD> lost_error_{0};
};

std::set<DWORD> own_threads() {
    std::set<DWORD> ids;
    CSerial::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    return ids;
}

DWORD queued_bytes(HANDLE port) {
    COMSTAT status{};
    DWORD errors = 0;
    return ClearCommError(port, &errors, &status) ? status.cbInQue : 0;
}

bytes drain(CSerial& port, size_t expected, DWORD timeout_ms) {
    bytes data;
    const DWORD start = GetTickCount();
    while (data.size() < expected && elapsed_since(start) < timeout_ms) {
        std::uint8_t byte = 0;
        DWORD read = 0;
        if (port.Read(&byte, 1, &read) == 0 && read == 1) data.push_back(byte);
        else Sleep(5);
    }
    return data;
}

// count bytes counting up from first, wrapping below 251, so a lost, doubled or swapped byte shows.
bytes numbered(std::size_t count, std::size_t first = 0) {
    bytes data(count);
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>((first + i) % 251);
    return data;
}

// The CPU time the process used over the next period_ms, as a share of that period.
double cpu_share_over(DWORD period_ms) {
    auto used = [] {
        FILETIME created, exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        return ticks(kernel) + ticks(user);  // 100 ns units
    };
    const ULONGLONG before = used();
    const DWORD start = GetTickCount();
    Sleep(period_ms);
    const DWORD spent = elapsed_since(start);
    return static_cast<double>(used() - before) / 10000.0 / static_cast<double>(spent ? spent : 1);
}

// The least of a few shorter windows: a single slow moment of Wine's own (a library it loads late, a
// busy machine) is no fault of the port, while a listener that polls costs its share in every window.
double least_cpu_share(DWORD period_ms) {
    double least = 1e9;
    for (int window = 0; window < 3; ++window) least = std::min(least, cpu_share_over(period_ms / 3));
    return least;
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

class serial_port : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.connected()) << sim.error();
        com = sim_client::com_name();
        ASSERT_FALSE(com.empty());
        // A quiet, empty line unless a test wants the receiver's reply.
        ASSERT_TRUE(sim.set_ok(false)) << sim.error();
        ASSERT_TRUE(sim.flush()) << sim.error();
        ASSERT_TRUE(sim.clear()) << sim.error();
    }

    LONG open(CSerialWnd& port, LPARAM lparam = 0) { return port.Open(com.c_str(), window.get(), WM_USER, lparam); }

    sim_client sim;
    std::wstring com;
    message_window window;
};

// ------------------------------------------------------------------------------------------------
// Names and probing

TEST(serial_device_path, BareNamesGetTheDevicePrefixOthersStayAsTheyAre) {
    struct {
        const wchar_t* name;
        const wchar_t* path;
    } const cases[] = {
        {L"COM1", L"\\\\.\\COM1"},        {L"COM10", L"\\\\.\\COM10"},   {L"CNCA0", L"\\\\.\\CNCA0"},
        {L"\\\\.\\COM7", L"\\\\.\\COM7"}, {L"C:\\temp\\x", L"C:\\temp\\x"}, {L"dir/COM3", L"dir/COM3"},
        {L"COM3:", L"COM3:"},             {L"", L""},
    };
    for (const auto& c : cases) {
        wchar_t out[64];
        ASSERT_TRUE(CSerial::DevicePath(c.name, out, 64)) << c.name;
        EXPECT_STREQ(c.path, out) << c.name;
    }
}

TEST(serial_device_path, APathThatDoesNotFitIsRefused) {
    wchar_t out[9] = L"junk";
    EXPECT_FALSE(CSerial::DevicePath(L"COM12", out, 9));  // "\\.\COM12" and its terminator need 10
    EXPECT_STREQ(L"", out);
    EXPECT_FALSE(CSerial::DevicePath(L"C:\\abcdefgh", out, 9));
    EXPECT_TRUE(CSerial::DevicePath(L"COM1", out, 9));
    EXPECT_STREQ(L"\\\\.\\COM1", out);
}

// A stand-in for devices that take a while to open: "dN" answers after N times scan_step_ms, in use
// for an odd N and available for an even one.
constexpr DWORD scan_step_ms = 5;
constexpr UINT scan_message = WM_APP + 7;
CSerial::EPort slow_device_probe(const wchar_t* device) {
    const int n = _wtoi(device + 1);
    Sleep(static_cast<DWORD>(n) * scan_step_ms);
    return n % 2 ? CSerial::EPortInUse : CSerial::EPortAvailable;
}

// Whatever the moment at which the wait ends, each device's answer reaches the caller exactly once:
// in what Wait reports, or in a message after it.
TEST(serial_scan, EachAnswerComesOnceEitherFromTheWaitOrPostedAfterIt) {
    message_window window;
    ASSERT_NE(window.get(), nullptr);
    constexpr size_t count = 40;
    std::vector<std::wstring> names;
    for (size_t i = 0; i < count; ++i) names.push_back(L"d" + std::to_wstring(i));
    std::vector<const wchar_t*> devices;
    for (const std::wstring& name : names) devices.push_back(name.c_str());
    CSerialScan::Answer answers[count];

    CSerialScan scan;
    ASSERT_TRUE(scan.Start(devices.data(), count, window.get(), scan_message, slow_device_probe));
    const bool all = scan.Wait(count * scan_step_ms / 2, answers);
    std::vector<int> times(count, 0);
    std::vector<CSerial::EPort> results(count, CSerial::EPortUnknownError);
    size_t reported = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!answers[i].answered) continue;
        ++times[i];
        ++reported;
        results[i] = answers[i].port;
    }
    EXPECT_EQ(all, reported == count);
    CSerialScan::Answer again[count];
    EXPECT_FALSE(scan.Wait(0, again)) << "a second wait";
    for (size_t i = 0; i < count; ++i) EXPECT_FALSE(again[i].answered) << "a second wait reported d" << i;

    MSG msg;
    while (reported < count && window.next(arrival_timeout_ms, &msg, scan_message, scan_message)) {
        ASSERT_LT(msg.wParam, count);
        ++times[msg.wParam];
        ++reported;
        results[msg.wParam] = static_cast<CSerial::EPort>(msg.lParam);
    }
    EXPECT_TRUE(window.collect(100, scan_message, scan_message).empty()) << "more messages than devices";
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(times[i], 1) << "d" << i;
        EXPECT_EQ(results[i], i % 2 ? CSerial::EPortInUse : CSerial::EPortAvailable) << "d" << i;
    }
}

TEST(serial_scan, AStoppedScanPostsNothingAndANameThatFitsNoPathAnswersAtOnce) {
    message_window window;
    ASSERT_NE(window.get(), nullptr);
    const std::wstring too_long(CSerial::MaxDevicePath, L'x');
    const wchar_t* devices[] = {L"d40", too_long.c_str(), nullptr};
    CSerialScan::Answer answers[3];
    CSerialScan scan;
    ASSERT_TRUE(scan.Start(devices, 3, window.get(), scan_message, slow_device_probe));
    EXPECT_FALSE(scan.Wait(0, answers));
    EXPECT_FALSE(answers[0].answered) << "d40 takes 200 ms";
    EXPECT_TRUE(answers[1].answered);
    EXPECT_EQ(answers[1].port, CSerial::EPortUnknownError);
    EXPECT_TRUE(answers[2].answered);
    EXPECT_EQ(answers[2].port, CSerial::EPortUnknownError);
    scan.Stop();
    EXPECT_TRUE(window.collect(400, scan_message, scan_message).empty()) << "a stopped scan posted its answer";

    // A scan of nothing has all its answers at once; one of too many devices starts nothing.
    EXPECT_TRUE(scan.Start(devices, 0, window.get(), scan_message, slow_device_probe));
    EXPECT_TRUE(scan.Wait(INFINITE, answers));
    std::vector<const wchar_t*> many(CSerialScan::MaxDevices + 1, L"d0");
    EXPECT_FALSE(scan.Start(many.data(), many.size(), window.get(), scan_message, slow_device_probe));
    EXPECT_FALSE(scan.Wait(0, answers));
}

TEST_F(serial_port, ProbeTellsAvailableMissingInUseAndNotAPort) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    const std::string folder = unix_path(temp);
    ASSERT_FALSE(folder.empty()) << "not running under Wine";
    const std::wstring on_folder = sim.map(folder);
    const std::wstring on_nothing = sim.map("/nonexistent/kavu-serial-test");
    const std::wstring on_null = sim.map("/dev/null");
    ASSERT_FALSE(on_folder.empty()) << sim.error();
    ASSERT_FALSE(on_nothing.empty()) << sim.error();
    ASSERT_FALSE(on_null.empty()) << sim.error();

    struct {
        const char* what;
        std::wstring name;
        CSerial::EPort probe;
        LONG open;
    } const cases[] = {
        {"the simulated port", com, CSerial::EPortAvailable, 0},
        {"an unmapped COM name", unmapped_port, CSerial::EPortNotAvailable, ERROR_FILE_NOT_FOUND},
        // What an open port gives on Windows; Wine does not enforce the exclusive open.
        {"a COM name mapped to a folder", on_folder, CSerial::EPortInUse, ERROR_ACCESS_DENIED},
        {"a COM name mapped to a missing path", on_nothing, CSerial::EPortNotAvailable, ERROR_FILE_NOT_FOUND},
        // It opens, as a character device even, but it is no serial port.
        {"a COM name mapped to /dev/null", on_null, CSerial::EPortUnknownError, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.probe, CSerial::CheckPort(c.name.c_str())) << c.what;
        watched_port port;
        EXPECT_EQ(c.open, port.Open(c.name.c_str(), window.get(), WM_USER)) << c.what;
        EXPECT_EQ(c.open == 0, port.GetCommHandle() != nullptr) << c.what;
    }
}

TEST_F(serial_port, ARegularFileNamedAsThePortIsRefusedAndStaysEmpty) {
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, folder));
    ASSERT_NE(0u, GetTempFileNameW(folder, L"kvs", 0, file));  // creates it, empty
    const std::string unix_file = unix_path(file);
    ASSERT_FALSE(unix_file.empty()) << "not running under Wine";
    const std::wstring on_file = sim.map(unix_file);
    ASSERT_FALSE(on_file.empty()) << sim.error();

    for (const std::wstring& name : {std::wstring(file), on_file}) {
        EXPECT_EQ(CSerial::EPortUnknownError, CSerial::CheckPort(name.c_str()));
        watched_port port;
        EXPECT_EQ(ERROR_NOT_SUPPORTED, port.Open(name.c_str(), window.get(), WM_USER));
        EXPECT_EQ(nullptr, port.GetCommHandle());
        DWORD written = 77;
        EXPECT_EQ(ERROR_INVALID_HANDLE, port.Write("IR", 2, &written));
        EXPECT_EQ(0u, written);
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    ASSERT_TRUE(GetFileAttributesExW(file, GetFileExInfoStandard, &attributes));
    EXPECT_EQ(0u, attributes.nFileSizeLow);
    EXPECT_EQ(0u, attributes.nFileSizeHigh);
    DeleteFileW(file);
}

// ------------------------------------------------------------------------------------------------
// Open and close

TEST_F(serial_port, OpenStartsTheListenerAndCloseEndsItAndClearsTheHandle) {
    const std::set<DWORD> before = own_threads();
    watched_port port;
    ASSERT_EQ(0, open(port));
    EXPECT_NE(nullptr, port.GetCommHandle());
    std::set<DWORD> started;
    for (DWORD id : own_threads())
        if (!before.count(id)) started.insert(id);
    EXPECT_FALSE(started.empty()) << "no listener thread";

    EXPECT_EQ(ERROR_ALREADY_INITIALIZED, open(port));
    EXPECT_NE(nullptr, port.GetCommHandle());

    const DWORD start = GetTickCount();
    EXPECT_EQ(0, port.Close());
    EXPECT_LT(elapsed_since(start), close_bound_ms);
    EXPECT_EQ(nullptr, port.GetCommHandle());
    const std::set<DWORD> after = own_threads();
    for (DWORD id : started) EXPECT_EQ(0u, after.count(id)) << "thread " << id << " still runs after the close";
    EXPECT_FALSE(port.lost_within(0)) << "a normal close was reported as a lost port";

    EXPECT_EQ(0, port.Close());  // nothing open: nothing to do
}

TEST_F(serial_port, WithoutAnOpenPortEveryOperationFailsWithInvalidHandle) {
    watched_port port;
    char buffer[4] = {};
    DWORD count = 77;
    EXPECT_EQ(ERROR_INVALID_HANDLE, port.Setup(9600, 8, NOPARITY, ONESTOPBIT));
    EXPECT_EQ(ERROR_INVALID_HANDLE, port.SetupHandshaking(CSerial::EHandshakeOff));
    EXPECT_EQ(ERROR_INVALID_HANDLE, port.Write("IR", 2, &count));
    EXPECT_EQ(0u, count);
    count = 77;
    EXPECT_EQ(ERROR_INVALID_HANDLE, port.Read(buffer, 1, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0, port.Close());
    EXPECT_EQ(nullptr, port.GetCommHandle());
}

// ------------------------------------------------------------------------------------------------
// Line and flow control

TEST_F(serial_port, LineSetupTakesEachSettingAndTurnsDtrAndRtsControlOff) {
    struct {
        DWORD baud;
        BYTE data_bits, parity, stop_bits;
    } const cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT},
        {19200, 7, ODDPARITY, ONESTOPBIT},  // refused by Wine on a bare pty (see tests/ptyshim)
        {2400, 7, EVENPARITY, TWOSTOPBITS},
        {115200, 8, NOPARITY, TWOSTOPBITS},
        {4800, 8, ODDPARITY, ONESTOPBIT},
        {9600, 8, NOPARITY, ONESTOPBIT},  // and back
    };
    watched_port port;
    ASSERT_EQ(0, open(port));
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.baud) + " " + std::to_string(c.data_bits) + " parity " +
                                 std::to_string(c.parity) + " stop " + std::to_string(c.stop_bits);
        ASSERT_EQ(0, port.Setup(c.baud, c.data_bits, c.parity, c.stop_bits)) << what;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port.GetCommHandle(), &dcb)) << what;
        EXPECT_EQ(c.baud, dcb.BaudRate) << what;
        EXPECT_EQ(c.data_bits, dcb.ByteSize) << what;
        EXPECT_EQ(c.parity, dcb.Parity) << what;
        EXPECT_EQ(c.stop_bits, dcb.StopBits) << what;
        // Wine's GetCommState always reports fParity 0, whatever was set.
        if (!on_wine()) {
            EXPECT_EQ(c.parity != NOPARITY, dcb.fParity != 0) << what;
        }
        EXPECT_EQ(static_cast<DWORD>(DTR_CONTROL_DISABLE), dcb.fDtrControl) << what;
        EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_DISABLE), dcb.fRtsControl) << what;
    }
}

TEST_F(serial_port, FlowControlCodesSetTheirTableAndOthersChangeNothing) {
    struct {
        int code;
        bool cts_dsr, xon_xoff;
        DWORD dtr, rts;
    } const valid[] = {
        {CSerial::EHandshakeOff, false, false, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
        {CSerial::EHandshakeHardware, true, false, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE},
        {CSerial::EHandshakeSoftware, false, true, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
    };
    watched_port port;
    ASSERT_EQ(0, open(port));
    ASSERT_EQ(0, port.Setup(9600, 8, NOPARITY, ONESTOPBIT));
    for (const auto& c : valid) {
        ASSERT_EQ(0, port.SetupHandshaking(c.code)) << "code " << c.code;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port.GetCommHandle(), &dcb));
        EXPECT_EQ(c.cts_dsr, dcb.fOutxCtsFlow != 0) << "code " << c.code;
        EXPECT_EQ(c.xon_xoff, dcb.fOutX != 0) << "code " << c.code;
        EXPECT_EQ(c.xon_xoff, dcb.fInX != 0) << "code " << c.code;
        if (!on_wine()) {
            EXPECT_EQ(c.cts_dsr, dcb.fOutxDsrFlow != 0) << "code " << c.code;
            EXPECT_EQ(c.dtr, dcb.fDtrControl) << "code " << c.code;
            EXPECT_EQ(c.rts, dcb.fRtsControl) << "code " << c.code;
        } else if (c.code == CSerial::EHandshakeHardware) {
            // Linux knows only RTS/CTS flow control (CRTSCTS): Wine keeps no DSR flow or DTR
            // handshake and reads the RTS handshake back as RTS_CONTROL_ENABLE.
            EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_ENABLE), dcb.fRtsControl);
        } else {
            EXPECT_EQ(c.cts_dsr, dcb.fOutxDsrFlow != 0) << "code " << c.code;
            EXPECT_EQ(c.dtr, dcb.fDtrControl) << "code " << c.code;
            EXPECT_EQ(c.rts, dcb.fRtsControl) << "code " << c.code;
        }
    }

    ASSERT_EQ(0, port.SetupHandshaking(CSerial::EHandshakeSoftware));
    DCB before{};
    before.DCBlength = sizeof before;
    ASSERT_TRUE(GetCommState(port.GetCommHandle(), &before));
    for (int code : {-1, 3, 42}) {
        EXPECT_EQ(E_INVALIDARG, port.SetupHandshaking(code)) << "code " << code;
        DCB after{};
        after.DCBlength = sizeof after;
        ASSERT_TRUE(GetCommState(port.GetCommHandle(), &after));
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "code " << code << " changed the port";
    }
}

// ------------------------------------------------------------------------------------------------
// Writing and reading

TEST_F(serial_port, TheInitStringArrivesByteForByte) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    ASSERT_EQ(0, port.Setup(9600, 8, NOPARITY, ONESTOPBIT));
    DWORD written = 77;
    ASSERT_EQ(0, port.Write("IR", 2, &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(bytes({0x49, 0x52}), sim.received(2, arrival_timeout_ms));
    // With a bound that is not reached the write is the same.
    ASSERT_EQ(0, port.Write("IR", 2, &written, nullptr, arrival_timeout_ms));
    EXPECT_EQ(2u, written);
    EXPECT_EQ(bytes({0x49, 0x52, 0x49, 0x52}), sim.received(4, arrival_timeout_ms));
}

TEST_F(serial_port, ReadsReturnAtOnceWithWhatIsThereAndZeroWhenNothingIs) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    std::uint8_t buffer[8] = {};
    DWORD read = 77;

    DWORD start = GetTickCount();
    EXPECT_EQ(0, port.Read(buffer, 1, &read));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(0, port.Read(buffer, 0, &read));
    EXPECT_EQ(0u, read);
    EXPECT_LT(elapsed_since(start), at_once_ms) << "a read with nothing waiting blocked";

    ASSERT_TRUE(sim.send({0x5A, 0xA5})) << sim.error();
    MSG msg;
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg)) << "the bytes were not reported";
    window.collect(settle_ms);  // the pty may hand the bytes over in two pieces
    start = GetTickCount();
    read = 77;
    EXPECT_EQ(0, port.Read(buffer, 1, &read));
    ASSERT_EQ(1u, read);
    EXPECT_EQ(0x5A, buffer[0]);
    // Asking for more than is there returns what is there.
    EXPECT_EQ(0, port.Read(buffer, sizeof buffer, &read));
    ASSERT_EQ(1u, read);
    EXPECT_EQ(0xA5, buffer[0]);
    EXPECT_EQ(0, port.Read(buffer, 1, &read));
    EXPECT_EQ(0u, read);
    EXPECT_LT(elapsed_since(start), at_once_ms);
}

TEST_F(serial_port, BytesTakenButNotYetReadAreGoneAfterCloseAndReopen) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    ASSERT_TRUE(sim.send({0x01, 0x02, 0x03})) << sim.error();
    MSG msg;
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg)) << "the bytes were not reported";
    window.collect(settle_ms);
    std::uint8_t byte = 0;
    DWORD read = 0;
    ASSERT_EQ(0, port.Read(&byte, 1, &read));
    ASSERT_EQ(1u, read);
    EXPECT_EQ(0x01, byte);
    ASSERT_EQ(0u, queued_bytes(port.GetCommHandle())) << "the listener did not take the waiting bytes";

    ASSERT_EQ(0, port.Close());
    read = 77;
    EXPECT_EQ(ERROR_INVALID_HANDLE, port.Read(&byte, 1, &read)) << "a closed port handed out a kept byte";
    EXPECT_EQ(0u, read);

    ASSERT_EQ(0, open(port));
    read = 77;
    EXPECT_EQ(0, port.Read(&byte, 1, &read));
    EXPECT_EQ(0u, read) << "the reopened port handed out a byte of the earlier open";
    ASSERT_TRUE(sim.send({0x04})) << sim.error();
    EXPECT_EQ(bytes({0x04}), drain(port, 1, arrival_timeout_ms));
}

TEST_F(serial_port, AWriteThatCannotFinishEndsAtItsBoundWithWhatGotThrough) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    ASSERT_TRUE(sim.hold(true)) << sim.error();  // the line fills up and the writer blocks
    const std::vector<char> payload(1 << 20, 'x');
    DWORD written = 77;
    const DWORD start = GetTickCount();
    const LONG result = port.Write(payload.data(), static_cast<DWORD>(payload.size()), &written, nullptr, write_timeout_ms);
    const DWORD spent = elapsed_since(start);
    EXPECT_EQ(ERROR_TIMEOUT, result);
    EXPECT_LT(written, payload.size());
    EXPECT_GE(spent + 50, write_timeout_ms);  // GetTickCount is coarse
    EXPECT_LT(spent, close_bound_ms);
    ASSERT_TRUE(sim.hold(false)) << sim.error();
    // The port is still usable, and the listener still reads: under Wine the cancelled write ends
    // the read that was waiting meanwhile with a time-out, which is no lost device.
    ASSERT_TRUE(sim.clear());
    EXPECT_EQ(0, port.Write("IR", 2, &written, nullptr, arrival_timeout_ms));
    EXPECT_EQ(2u, written);
    EXPECT_FALSE(port.lost_within(quiet_ms)) << "the port was taken as lost, error " << port.lost_error();
    ASSERT_TRUE(sim.send({0x51, 0x52})) << sim.error();
    EXPECT_EQ(bytes({0x51, 0x52}), drain(port, 2, arrival_timeout_ms));
}

// ------------------------------------------------------------------------------------------------
// Notifications

TEST_F(serial_port, ArrivingBytesPostOneNotificationWithTheEventAndLParam) {
    watched_port port;
    constexpr LPARAM tag = 0x5A17;
    ASSERT_EQ(0, open(port, tag));
    EXPECT_TRUE(window.collect(quiet_ms).empty()) << "a notification without any byte";

    ASSERT_TRUE(sim.send({0x42})) << sim.error();
    MSG msg;
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg)) << "no notification for an arrived byte";
    EXPECT_EQ(static_cast<UINT>(WM_USER), msg.message);
    EXPECT_EQ(MAKEWPARAM(EV_RXCHAR, 0), msg.wParam);
    EXPECT_EQ(tag, msg.lParam);

    // The byte stays queued: Wine's wait keeps returning, but no further notification may follow.
    EXPECT_TRUE(window.collect(quiet_ms).empty()) << "notifications for a byte already reported";

    // A new byte is a new notification, even though the first one is still unread.
    ASSERT_TRUE(sim.send({0x43})) << sim.error();
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg)) << "no notification for the second byte";
    EXPECT_EQ(MAKEWPARAM(EV_RXCHAR, 0), msg.wParam);
    EXPECT_TRUE(window.collect(quiet_ms).empty());

    EXPECT_EQ(bytes({0x42, 0x43}), drain(port, 2, arrival_timeout_ms));
}

TEST_F(serial_port, AnOpenPortCostsNoCpuIdleOrWithBytesLeftUnread) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    const double idle = least_cpu_share(busy_probe_ms);
    EXPECT_LT(idle, max_cpu_share) << "the process used " << idle * 100 << "% of a core with the port idle";

    ASSERT_TRUE(sim.send({0x42})) << sim.error();
    MSG msg;
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg));
    const double unread = least_cpu_share(busy_probe_ms);
    EXPECT_LT(unread, max_cpu_share) << "the process used " << unread * 100 << "% of a core with a byte unread";
    EXPECT_TRUE(window.collect(0).empty());

    // Waiting costs no promptness: a new byte is still reported at once.
    ASSERT_TRUE(sim.send({0x43})) << sim.error();
    const DWORD start = GetTickCount();
    EXPECT_TRUE(window.next(prompt_ms, &msg)) << "a new byte was not reported within " << prompt_ms << " ms";
    EXPECT_LT(elapsed_since(start), prompt_ms);
    EXPECT_EQ(bytes({0x42, 0x43}), drain(port, 2, arrival_timeout_ms));
}

// More than the listener holds arrives while nobody reads: the rest waits in the driver until Read
// makes room, and everything comes out once and in order.
TEST_F(serial_port, AReaderThatStopsForAWhileLosesNothing) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    const bytes flood = numbered(3 * CSerialEx::BufferSize + 123);
    std::thread sender([&] {
        sim_client second;
        second.send(flood);
    });
    MSG msg;
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg)) << "the flood was not reported";
    Sleep(1500);  // the player is busy
    const bytes got = drain(port, flood.size(), 4 * arrival_timeout_ms);
    sender.join();
    EXPECT_EQ(flood.size(), got.size());
    EXPECT_EQ(flood, got);
}

TEST_F(serial_port, AByteRightAfterALateReadIsReportedWithoutDelay) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    std::vector<double> delays;
    MSG msg;
    for (std::uint8_t round = 0; round < 9; ++round) {
        ASSERT_TRUE(sim.send({round})) << sim.error();
        ASSERT_TRUE(window.next(arrival_timeout_ms, &msg));
        Sleep(10);  // the listener is resting, as when the main thread is busy for a moment
        EXPECT_EQ(bytes({round}), drain(port, 1, arrival_timeout_ms));
        Sleep(5);
        const double start = now_ms();
        ASSERT_TRUE(sim.send({static_cast<std::uint8_t>(0x80 + round)})) << sim.error();
        ASSERT_TRUE(window.next(arrival_timeout_ms, &msg));
        delays.push_back(now_ms() - start);
        EXPECT_EQ(bytes({static_cast<std::uint8_t>(0x80 + round)}), drain(port, 1, arrival_timeout_ms));
    }
    // The median: one slow round on a busy machine is no fault.
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[delays.size() / 2], quick_report_ms) << "slowest " << delays.back() << " ms";
}

// With nothing queued the listener asks for an arrival of the size it was given. Arrivals of that
// size, shorter ones (ended by the quiet gap; with "wait for all" time-outs they would never be
// handed on) and longer ones all come out whole and in order. A size of 0 is taken as 1: a read of
// 0 bytes ends at once and would turn the wait into a busy loop.
TEST_F(serial_port, ArrivalsShorterOrLongerThanTheExpectedSizeAreHandedOnWhole) {
    struct setting {
        DWORD size;
        bool while_open;  // set on the open port: the read already pending keeps its size
    };
    const setting settings[] = {{0, false}, {1, false}, {4, false}, {8, false},
                                {CSerialEx::BufferSize + 1, false}, {4, true}};
    for (const setting& s : settings) {
        SCOPED_TRACE("arrival size " + std::to_string(s.size) + (s.while_open ? ", set while open" : ""));
        watched_port port;
        if (!s.while_open) port.SetArrivalSize(s.size);
        ASSERT_EQ(0, open(port));
        if (s.while_open) port.SetArrivalSize(s.size);
        std::size_t next = 0;
        for (std::size_t length : {1u, 3u, 4u, 7u, 8u, 13u, 1u}) {
            SCOPED_TRACE("an arrival of " + std::to_string(length));
            const bytes data = numbered(length, next);
            next += length;
            ASSERT_TRUE(sim.send(data)) << sim.error();
            MSG msg;
            const DWORD start = GetTickCount();
            ASSERT_TRUE(window.next(prompt_ms, &msg)) << "not handed on within " << prompt_ms << " ms";
            EXPECT_EQ(data, drain(port, data.size(), prompt_ms - std::min(prompt_ms, elapsed_since(start))));
            window.collect(0);  // a later piece's report, should the pty have split the arrival
        }
        const double idle = least_cpu_share(busy_probe_ms / 3);
        EXPECT_LT(idle, max_cpu_share) << "the process used " << idle * 100 << "% of a core with the port idle";
    }
}

// The listener takes the waiting bytes at once and Read hands them out in any portions. Bytes it holds
// have arrived and been reported: they must neither be reported again nor keep a later arrival from
// being reported.
TEST_F(serial_port, BytesHeldByTheReaderAreNotReportedAgainNorHideNewOnes) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    const bytes first = numbered(10), second = numbered(1, 10), third = numbered(600, 11);
    MSG msg;

    ASSERT_TRUE(sim.send(first)) << sim.error();
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg));
    window.collect(settle_ms);  // the pty may hand the bytes over in more than one piece
    std::uint8_t byte = 0;
    DWORD read = 0;
    ASSERT_EQ(0, port.Read(&byte, 1, &read));
    ASSERT_EQ(1u, read);
    ASSERT_EQ(0u, queued_bytes(port.GetCommHandle())) << "the listener did not take all ten";
    EXPECT_TRUE(window.collect(quiet_ms).empty()) << "bytes held by the reader were reported again";

    ASSERT_TRUE(sim.send(second)) << sim.error();
    EXPECT_TRUE(window.next(arrival_timeout_ms, &msg)) << "a byte that came while 9 were held was not reported";
    EXPECT_TRUE(window.collect(quiet_ms).empty());

    // More than one read of Read's takes: held bytes, then more from the same arrival.
    ASSERT_TRUE(sim.send(third)) << sim.error();
    ASSERT_TRUE(window.next(arrival_timeout_ms, &msg)) << "no report of 600 new bytes";
    window.collect(settle_ms);
    EXPECT_TRUE(window.collect(quiet_ms).empty()) << "bytes left waiting were reported again";

    // Everything comes out once and in order, whatever the read sizes: held bytes, then held bytes
    // and a refill of the buffer, then held bytes and a read past the buffer.
    bytes got(1, byte);
    std::uint8_t chunk[1000];
    for (DWORD size : {1u, 1u, 3u, 200u, 1000u}) {
        ASSERT_EQ(0, port.Read(chunk, size, &read));
        got.insert(got.end(), chunk, chunk + read);
    }
    const bytes rest = drain(port, first.size() + second.size() + third.size() - got.size(), arrival_timeout_ms);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(numbered(first.size() + second.size() + third.size()), got);
}

TEST_F(serial_port, ABurstReadOnEachNotificationArrivesComplete) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    // Byte by byte, then pieces smaller and larger than what one read takes from the driver, with
    // pauses so that arrivals fall between, and during, the reads.
    struct piece {
        std::size_t count;
        unsigned gap_ms;
    };
    const piece pieces[] = {{10, 3}, {1, 0}, {300, 0}, {5, 0}, {600, 0}, {2, 1}};
    std::size_t total = 0;
    for (const piece& p : pieces) total += p.count;
    const bytes burst = numbered(total);
    std::thread sender([&] {
        sim_client second;
        std::size_t sent = 0;
        for (const piece& p : pieces) {
            second.send(bytes(burst.begin() + sent, burst.begin() + sent + p.count), p.gap_ms);
            sent += p.count;
            Sleep(20);
        }
    });
    // As the receiver window does: on each notification, read one byte at a time until none is left.
    // A notification that does not come leaves the rest unread.
    bytes got;
    MSG msg;
    while (got.size() < burst.size() && window.next(arrival_timeout_ms, &msg)) {
        std::uint8_t byte;
        DWORD read = 0;
        while (port.Read(&byte, 1, &read) == 0 && read == 1) got.push_back(byte);
    }
    sender.join();
    EXPECT_EQ(burst, got);
}

TEST_F(serial_port, NothingIsPostedAfterTheClose) {
    watched_port port;
    ASSERT_EQ(0, open(port));
    ASSERT_EQ(0, port.Close());
    window.collect(50);  // whatever came before the close
    ASSERT_TRUE(sim.send({0x11, 0x22})) << sim.error();
    EXPECT_TRUE(window.collect(quiet_ms).empty());
}

// ------------------------------------------------------------------------------------------------
// Closing under way, and a vanishing device

TEST_F(serial_port, CloseWhileBytesKeepArrivingDoesNotHang) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        sim_client second;
        while (sending && second.send(bytes(20, 0x55), 1)) {
        }
    });
    for (int round = 0; round < 3; ++round) {
        watched_port port;
        port.SetPortLostMessage(lost_message);
        ASSERT_EQ(0, open(port)) << "round " << round;
        MSG msg;
        EXPECT_TRUE(window.next(arrival_timeout_ms, &msg)) << "round " << round << ": no traffic";
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, port.Close()) << "round " << round;
        EXPECT_LT(elapsed_since(start), close_bound_ms) << "round " << round;
        EXPECT_FALSE(port.lost_within(0)) << "round " << round;
        EXPECT_TRUE(window.collect(0, lost_message, lost_message).empty())
            << "round " << round << ": a close posted the lost message";
    }
    sending = false;
    sender.join();
}

// A listener that does not end when told (a driver that never ends the cancelled read holds it just
// so; here the thread is held by suspending it) must not hold the closing thread: the close gives up
// after its bound, says so, and the port object can be used again. The listener, once free, ends
// by itself and takes the port's handle with it.
TEST_F(serial_port, ACloseGivesUpOnAListenerThatDoesNotEndAndItEndsByItselfLater) {
    const std::set<DWORD> before = own_threads();
    watched_port port;
    ASSERT_EQ(0, open(port));
    Sleep(200);  // the listener waits in its read
    std::set<DWORD> started;
    for (DWORD id : own_threads())
        if (!before.count(id)) started.insert(id);
    ASSERT_EQ(1u, started.size()) << "one listener thread";
    CSerial::Handle listener(OpenThread(THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, *started.begin()));
    ASSERT_TRUE(listener);
    ASSERT_NE(static_cast<DWORD>(-1), SuspendThread(listener.get()));

    const DWORD start = GetTickCount();
    EXPECT_EQ(ERROR_TIMEOUT, port.Close());
    const DWORD took = elapsed_since(start);
    EXPECT_GE(took + 50, CSerialEx::CloseBoundMs);
    EXPECT_LT(took, CSerialEx::CloseBoundMs + close_bound_ms);
    EXPECT_EQ(nullptr, port.GetCommHandle()) << "closed anyway";

    // The object works again, and nothing of the old listener reaches it.
    ASSERT_EQ(0, open(port));
    ResumeThread(listener.get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(listener.get(), close_bound_ms)) << "the old listener did not end";
    window.collect(50);
    ASSERT_TRUE(sim.send({0x61})) << sim.error();
    EXPECT_EQ(bytes({0x61}), drain(port, 1, arrival_timeout_ms));
    EXPECT_EQ(0, port.Close());
}

TEST_F(serial_port, AVanishingDeviceEndsTheListenerWithoutCrashOrHang) {
    {
        watched_port port;
        ASSERT_EQ(0, open(port));
        ASSERT_TRUE(sim.unplug()) << sim.error();
        ASSERT_TRUE(port.lost_within(lost_timeout_ms)) << "OnPortLost was not called";
        EXPECT_NE(0u, port.lost_error());
        EXPECT_NE(nullptr, port.GetCommHandle()) << "the port stays open until it is closed";
        std::uint8_t byte;
        DWORD count = 77;
        port.Read(&byte, 1, &count);
        EXPECT_EQ(0u, count);
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, port.Close());
        EXPECT_LT(elapsed_since(start), close_bound_ms);
        EXPECT_EQ(nullptr, port.GetCommHandle());
    }
    // Gone, as a port that was never there.
    EXPECT_EQ(CSerial::EPortNotAvailable, CSerial::CheckPort(com.c_str()));
    {
        watched_port gone;
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, open(gone));
    }
    ASSERT_TRUE(sim.replug()) << sim.error();
    watched_port again;
    ASSERT_EQ(0, open(again)) << "the device came back under the same name";
    DWORD written = 0;
    EXPECT_EQ(0, again.Write("IR", 2, &written));
    EXPECT_EQ(bytes({0x49, 0x52}), sim.received(2, arrival_timeout_ms));
    EXPECT_FALSE(again.lost_within(0));
    EXPECT_EQ(0, again.Close());
}

TEST_F(serial_port, AnUnpluggedDevicePostsTheLostMessageOncePerOpenAndACloseNever) {
    constexpr LPARAM tag = 0x10F7;
    watched_port port;
    // Without a lost message nothing but notifications reaches the window.
    ASSERT_EQ(0, open(port, tag));
    ASSERT_TRUE(sim.unplug()) << sim.error();
    ASSERT_TRUE(port.lost_within(lost_timeout_ms));
    for (const MSG& m : window.collect(quiet_ms, 0, 0)) EXPECT_EQ(static_cast<UINT>(WM_USER), m.message);
    ASSERT_EQ(0, port.Close());
    ASSERT_TRUE(sim.replug()) << sim.error();

    port.SetPortLostMessage(lost_message);
    ASSERT_EQ(0, open(port, tag));
    ASSERT_EQ(0, port.Close());
    EXPECT_TRUE(window.collect(quiet_ms, lost_message, lost_message).empty())
        << "a normal close posted the lost message";

    // The same object, opened again after each loss.
    for (int round = 0; round < 2; ++round) {
        port.forget_loss();
        ASSERT_EQ(0, open(port, tag)) << "round " << round;
        ASSERT_TRUE(sim.unplug()) << sim.error();
        ASSERT_TRUE(port.lost_within(lost_timeout_ms)) << "round " << round;
        const std::vector<MSG> lost = window.collect(quiet_ms, lost_message, lost_message);
        ASSERT_EQ(1u, lost.size()) << "round " << round;
        EXPECT_EQ(static_cast<WPARAM>(port.lost_error()), lost[0].wParam) << "round " << round;
        EXPECT_NE(0u, lost[0].wParam) << "round " << round;
        EXPECT_EQ(tag, lost[0].lParam) << "round " << round;
        EXPECT_EQ(0, port.Close()) << "round " << round;
        EXPECT_TRUE(window.collect(quiet_ms, lost_message, lost_message).empty()) << "round " << round;
        ASSERT_TRUE(sim.replug()) << sim.error();
    }
}

TEST_F(serial_port, UnpluggingWhileBytesStreamPostsOneLostMessageWithoutCrashOrHang) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        sim_client second;
        while (sending && second.send(bytes(20, 0x55), 1)) {
        }
    });
    watched_port port;
    port.SetPortLostMessage(lost_message);
    ASSERT_EQ(0, open(port));
    // The main thread reads as the receiver window does while the device goes away under it.
    std::size_t lost = 0, got = 0;
    bool unplugged = false;
    auto handle = [&](const MSG& m) {
        if (m.message == lost_message) {
            ++lost;
            return;
        }
        std::uint8_t byte;
        DWORD read = 0;
        while (port.Read(&byte, 1, &read) == 0 && read == 1) ++got;
    };
    const DWORD start = GetTickCount();
    MSG msg;
    while (!unplugged && elapsed_since(start) < arrival_timeout_ms &&
           window.next(arrival_timeout_ms, &msg, WM_USER, lost_message)) {
        handle(msg);
        if (got > 100) unplugged = sim.unplug();
    }
    ASSERT_TRUE(unplugged) << got << " bytes arrived; " << sim.error();
    EXPECT_TRUE(port.lost_within(lost_timeout_ms));
    for (const MSG& m : window.collect(quiet_ms, WM_USER, lost_message)) handle(m);
    sending = false;
    sender.join();
    EXPECT_EQ(1u, lost);
    const DWORD close_start = GetTickCount();
    EXPECT_EQ(0, port.Close());
    EXPECT_LT(elapsed_since(close_start), close_bound_ms);
    EXPECT_TRUE(window.collect(quiet_ms, lost_message, lost_message).empty());
}

}  // namespace
