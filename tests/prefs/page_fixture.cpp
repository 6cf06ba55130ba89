/*
 * Creates the preferences page in real windows, works its controls as a user would and reads back
 * what they show. Suite set-up provides the dialog resources and a receiver window that last for
 * the whole process; each test then starts from reset global state and a new parent window,
 * beneath which open_page creates the page. Settings are copied into snapshots, so a test can
 * compare them before and after an action. For port searches, stand_in_ports swaps the page's
 * probe function for one that answers from a shared, locked state, because probes run on threads
 * of their own and may outlast the test that started them.
 */
#include "page_fixture.h"

#include "module/module.h"
#include "prefs/page_dialog.h"
#include "receiver/code_window.h"
#include "receiver/learning.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "settings/settings.h"

#include <algorithm>
#include <memory>

namespace {

constexpr wchar_t parent_class[] = L"kavu_test_preferences";
constexpr wchar_t receiver_class[] = L"kavu_test_receiver";

// The DLL's Linux path from the build, as Wine sees it on drive Z:.
std::wstring dll_path() {
    std::wstring path = L"Z:";
    // Turns /build/a.dll into Z:\build\a.dll. Each byte becomes one wide character, so the path
    // has to be ASCII.
    for (const char* p = KAVU_DLL_PATH; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void page_fixture::SetUpTestSuite() {
    // Runs once for each suite built on this fixture, but the module handle is global and is
    // loaded just the first time.
    if (!g_module_instance) {
        // The page's template exactly as the DLL carries it; the DLL's code is not run.
        HMODULE resources =
            LoadLibraryExW(dll_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(resources, nullptr) << "cannot load the resources of " << KAVU_DLL_PATH << ", error " << GetLastError();
        g_module_instance = resources;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = parent_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = parent_class;
    // For later suites the class exists already and this call fails; the result is ignored because
    // the first registration still serves.
    RegisterClassW(&wc);
    if (!g_receiver_window) {
        WNDCLASSW rc{};
        rc.lpfnWndProc = receiver_window_proc;
        rc.hInstance = GetModuleHandleW(nullptr);
        rc.lpszClassName = receiver_class;
        RegisterClassW(&rc);
        // A message-only window: it is never visible and receives no broadcasts, but messages can
        // be sent to it. It is kept for all later suites.
        g_receiver_window = CreateWindowExW(0, receiver_class, L"kavuwnd", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                            GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(g_receiver_window, nullptr);
    }
}

// Global state outlives a test, so everything that an earlier test may have left is reset here,
// before the parent window exists.
void page_fixture::SetUp() {
    host.install();
    close_port();
    reset_settings_to_defaults();
    end_learning();
    forget_held_press();
    g_learning_page = no_learning_page;
    clear_code_window();
    g_page_window = nullptr;
    // Comes after the resets, so that a line printed by one of them is not counted against the
    // test.
    host.clear_lines();
    parent = CreateWindowExW(0, parent_class, L"Preferences", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 600, 500,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr) << "no top-level window: is the null graphics driver set in the prefix?";
    // A child window counts as visible only while its parent is, so the parent is shown, though
    // without taking the activation.
    ShowWindow(parent, SW_SHOWNOACTIVATE);
}

void page_fixture::TearDown() {
    // The page goes before its parent, whose destruction would take the page along and leave a
    // stale handle in the member.
    close_page();
    if (parent) DestroyWindow(parent);
    parent = nullptr;
    close_port();
    end_learning();
    pump_for(0);
}

// At most one page is open through this fixture, as an earlier one is closed first. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value; callers wrap the call
// in ASSERT_TRUE to stop on a null window.
HWND page_fixture::open_page(bool show) {
    close_page();
    page = service.create(parent);
    EXPECT_NE(page, nullptr) << "CreateDialogParamW failed, error " << GetLastError();
    // The page has to have recorded its own window by the time creation returns.
    EXPECT_EQ(g_page_window, page);
    if (page && show) ShowWindow(page, SW_SHOWNA);
    return page;
}

void page_fixture::close_page() {
    // The window may already be gone, destroyed by other means than this method, so the handle is
    // checked first.
    if (page && IsWindow(page)) DestroyWindow(page);
    page = nullptr;
}

std::wstring page_fixture::text_of(int id) const {
    int length = GetWindowTextLengthW(control(id));
    // One character more than the length, for the terminating null that GetWindowTextW writes; the
    // resize below drops it again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control(id), &text[0], length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The result is -1 (CB_ERR) when nothing is selected.
int page_fixture::selection(int id) const { return static_cast<int>(SendMessageW(control(id), CB_GETCURSEL, 0, 0)); }

std::vector<std::wstring> page_fixture::entries(int id) const {
    std::vector<std::wstring> result;
    HWND box = control(id);
    LRESULT count = SendMessageW(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // The reported length leaves out the terminating null, yet CB_GETLBTEXT writes it, hence
        // the extra character in the buffer.
        LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
        text.resize(static_cast<size_t>(length));
        result.push_back(text);
    }
    return result;
}

std::wstring page_fixture::selected_text(int id) const {
    int index = selection(id);
    // Nothing selected yields an empty text, which is also what the tests expect beside index -1.
    if (index < 0) return L"";
    return entries(id).at(static_cast<size_t>(index));
}

void page_fixture::click(int id) {
    // A failed ASSERT leaves this method only; the calling test records the failure and runs on.
    ASSERT_TRUE(enabled(id)) << "control " << id << " is disabled; a user cannot click it";
    SendMessageW(control(id), BM_CLICK, 0, 0);
}

void page_fixture::choose(int id, int index) {
    ASSERT_TRUE(enabled(id)) << "list " << id << " is disabled; a user cannot choose in it";
    ASSERT_EQ(SendMessageW(control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0), index);
    // CB_SETCURSEL sends no notification, so the page would not learn of the choice unless
    // CBN_SELCHANGE is sent to it by hand.
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control(id)));
}

void page_fixture::set_text(int id, const wchar_t* text) { SetWindowTextW(control(id), text); }

// Types at the caret and keeps the text already there, unlike type_over_combo, which replaces it.
void page_fixture::type_into_combo(int id, const wchar_t* text) {
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the structure's size is filled in.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(control(id), &info));
    ASSERT_NE(info.hwndItem, nullptr) << "list " << id << " has no editable field";
    SetFocus(info.hwndItem);
    for (const wchar_t* p = text; *p; ++p) SendMessageW(info.hwndItem, WM_CHAR, *p, 1);
}

void page_fixture::type_over_combo(int id, const wchar_t* text) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(control(id), &info));
    ASSERT_NE(info.hwndItem, nullptr) << "list " << id << " has no editable field";
    SetFocus(info.hwndItem);
    // Selects the whole text, so the first character typed replaces it.
    SendMessageW(info.hwndItem, EM_SETSEL, 0, -1);
    if (*text == L'\0') {
        // Something to delete first, as an empty field gives none.
        SendMessageW(info.hwndItem, WM_CHAR, L'x', 1);
        SendMessageW(info.hwndItem, EM_SETSEL, 0, -1);
        // With everything selected, one backspace empties the field, and it does so by an edit as
        // a user would make it.
        SendMessageW(info.hwndItem, WM_CHAR, VK_BACK, 1);
    }
    for (const wchar_t* p = text; *p; ++p) SendMessageW(info.hwndItem, WM_CHAR, *p, 1);
}

// Moves the focus to another control, so the field that had it receives its loss of focus.
void page_fixture::leave_field() { SetFocus(control(IDC_ENABLED)); }

// Tells whether the dialog handling consumed the Enter key. False also covers a list without an
// editable field. The message is built by hand and passed on directly, so it never goes through
// the queue.
bool page_fixture::press_enter_in(int id) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(control(id), &info) || !info.hwndItem) return false;
    MSG message{};
    message.hwnd = info.hwndItem;
    message.message = WM_KEYDOWN;
    message.wParam = VK_RETURN;
    message.lParam = 1;
    // The player's loop asks its preferences dialog, the page's parent.
    return IsDialogMessageW(page, &message) != FALSE;
}

settings_snapshot settings_snapshot::take() {
    const t_ircodes& codes = cfg_ircodes;
    // The codes are copied as raw bytes from the first slot over the size of the whole structure,
    // so the slots must stand at its start.
    const unsigned char* bytes = &codes.slots[0][0];
    return settings_snapshot{cfg_enabled,
                             cfg_port.get_ptr(),
                             cfg_baudrate,
                             cfg_databits,
                             cfg_parity,
                             cfg_stopbits,
                             cfg_handshake,
                             cfg_initstring.get_ptr(),
                             cfg_dtr,
                             cfg_rts,
                             cfg_codelength,
                             cfg_startupdelay,
                             cfg_commanddelay,
                             std::vector<unsigned char>(bytes, bytes + sizeof(t_ircodes))};
}

// A setting added to the snapshot has to be added here and in take() as well, or a change to it
// goes unnoticed.
bool settings_snapshot::operator==(const settings_snapshot& o) const {
    return enabled == o.enabled && port == o.port && baudrate == o.baudrate && databits == o.databits &&
           parity == o.parity && stopbits == o.stopbits && handshake == o.handshake && initstring == o.initstring &&
           dtr == o.dtr && rts == o.rts && codelength == o.codelength && startupdelay == o.startupdelay &&
           commanddelay == o.commanddelay && ircodes == o.ircodes;
}

std::ostream& operator<<(std::ostream& out, const settings_snapshot& s) {
    out << "{enabled " << s.enabled << ", port \"" << s.port << "\", baud " << s.baudrate << ", data " << s.databits
        << ", parity " << s.parity << ", stop " << s.stopbits << ", handshake " << s.handshake << ", init \""
        << s.initstring << "\", dtr " << s.dtr << ", rts " << s.rts << ", code length " << s.codelength
        << ", startup " << s.startupdelay << ", command " << s.commanddelay << ", codes";
    // The cast prints each byte as a number instead of a character.
    for (unsigned char b : s.ircodes) out << ' ' << static_cast<int>(b);
    return out << '}';
}

namespace {

// Read by the probes on their own threads.
struct stand_in_state {
    // Guards the two path settings and ask_system. The event and the counter work without it, the
    // counter through an interlocked increment.
    SRWLOCK lock = SRWLOCK_INIT;
    std::vector<std::wstring> fast;
    std::wstring slow;
    bool ask_system = false;
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // never closed: probes may outlive a test
    volatile LONG slow_answers = 0;
};
// The state is never deleted, so a probe still running late in the process finds it intact.
stand_in_state& stand_in() {
    static stand_in_state* state = new stand_in_state;
    return *state;
}

// Apart, so that the later answer of an earlier fast path is not a matter of chance.
constexpr DWORD fast_answer_step_ms = 20;

CSerial::EPort stand_in_probe(const wchar_t* path) {
    stand_in_state& s = stand_in();
    AcquireSRWLockShared(&s.lock);
    const bool slow = path == s.slow;
    const std::vector<std::wstring>::const_iterator found = std::find(s.fast.begin(), s.fast.end(), path);
    const bool fast = found != s.fast.end();
    // The earlier a path stands in the list, the later it answers: of three fast paths the first
    // waits 40 ms, the second 20 and the last 0. Results thus arrive in reverse order.
    const DWORD fast_delay = fast ? static_cast<DWORD>(s.fast.end() - found - 1) * fast_answer_step_ms : 0;
    const bool ask_system = s.ask_system;
    // Released before any waiting; a probe that slept with the lock held would block reconfigure()
    // for as long.
    ReleaseSRWLockShared(&s.lock);
    if (slow) {
        // Ends on release_slow() or when the time runs out, and the port counts as available
        // either way.
        WaitForSingleObject(s.released, stand_in_ports::slow_open_ms);
        InterlockedIncrement(&s.slow_answers);
        return CSerial::EPortAvailable;
    }
    if (fast) {
        Sleep(fast_delay);
        return CSerial::EPortAvailable;
    }
    return ask_system ? CSerial::CheckPort(path) : CSerial::EPortNotAvailable;
}

}  // namespace

stand_in_ports::stand_in_ports(std::vector<std::wstring> fast, std::wstring slow, bool ask_system_for_others) {
    stand_in_state& s = stand_in();
    // Called before the lock is taken here, because it takes the same lock itself and an SRW lock
    // cannot be acquired twice by one thread.
    reconfigure(std::move(fast), std::move(slow));
    AcquireSRWLockExclusive(&s.lock);
    s.ask_system = ask_system_for_others;
    ReleaseSRWLockExclusive(&s.lock);
    hold_slow();
    s.slow_answers = 0;
    // Installed last, so the first probe already meets the complete configuration.
    g_page_port_probe = stand_in_probe;
}

stand_in_ports::~stand_in_ports() {
    // The real probe is put back first, then the waiting probes are let go. They are not waited
    // for and may finish after this object is gone.
    g_page_port_probe = &CSerial::CheckPort;
    release_slow();
}

// Can be called while probes run: each reads the paths under the shared lock, so it sees the old
// pair or the new one, never a mixture.
void stand_in_ports::reconfigure(std::vector<std::wstring> fast, std::wstring slow) {
    stand_in_state& s = stand_in();
    AcquireSRWLockExclusive(&s.lock);
    s.fast = std::move(fast);
    s.slow = std::move(slow);
    ReleaseSRWLockExclusive(&s.lock);
}

// The event is reset by hand, so one call frees all waiting probes and later ones pass at once
// until hold_slow().
void stand_in_ports::release_slow() { SetEvent(stand_in().released); }
void stand_in_ports::hold_slow() { ResetEvent(stand_in().released); }
LONG stand_in_ports::slow_answers() const { return stand_in().slow_answers; }

std::string narrow(const std::wstring& text) {
    std::string result;
    // Characters beyond ASCII become question marks, so two different texts can come out equal.
    for (wchar_t c : text) result += c < 128 ? static_cast<char>(c) : '?';
    return result;
}
