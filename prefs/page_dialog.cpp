#include "prefs/page_dialog.h"

#include "host/host_api.h"
#include "module/module.h"
#include "prefs/buttons_page.h"
#include "prefs/kavu_config.h"
#include "prefs/page_scaffold.h"
#include "prefs/resource.h"
#include "receiver/code_window.h"
#include "receiver/learning.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "serial/serial.h"
#include "settings/settings.h"
#include "settings/text_conversion.h"

#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// The ports the page always offers. The probe path is only used to test whether the port opens; the
// label is what the list shows and what cfg_port stores.
struct port_candidate {
    const wchar_t* probe;
    const wchar_t* label;
};
constexpr port_candidate fixed_candidates[] = {
    {L"COM1", L"COM1"},         {L"COM2", L"COM2"},         {L"COM3", L"COM3"},
    {L"COM4", L"COM4"},         {L"COM5", L"COM5"},         {L"COM6", L"COM6"},
    {L"COM7", L"COM7"},         {L"COM8", L"COM8"},         {L"COM9", L"COM9"},
    {L"COM10", L"COM10"},       {L"\\\\.\\CNCA0", L"CNCA0"}, {L"\\\\.\\CNCB0", L"CNCB0"},
    {L"\\\\.\\CNCA1", L"CNCA1"}, {L"\\\\.\\CNCB1", L"CNCB1"},
};
constexpr size_t fixed_count = sizeof fixed_candidates / sizeof fixed_candidates[0];

// A list whose entries stand for stored values by position. A value with no entry shows the default
// entry, and an index with no entry stores the default entry's value.
struct list_entry {
    const wchar_t* text;
    int value;
};
struct value_list {
    const list_entry* entries;
    int count;
    int default_index;

    int value_of(LRESULT index) const {
        return index >= 0 && index < count ? entries[index].value : entries[default_index].value;
    }
    int index_of(int value) const {
        for (int i = 0; i < count; ++i)
            if (entries[i].value == value) return i;
        return default_index;
    }
};

constexpr list_entry baud_entries[] = {
    {L"1200", 1200},   {L"2400", 2400},   {L"4800", 4800},   {L"9600", 9600},    {L"14400", 14400},
    {L"19200", 19200}, {L"38400", 38400}, {L"57600", 57600}, {L"115200", 115200},
};
constexpr list_entry databits_entries[] = {{L"5", 5}, {L"6", 6}, {L"7", 7}, {L"8", 8}};
// "Even" comes before "Odd" on the page, while the DCB code of odd parity (1) is below even's (2).
constexpr list_entry parity_entries[] = {
    {L"None", NOPARITY}, {L"Even", EVENPARITY}, {L"Odd", ODDPARITY}, {L"Mark", MARKPARITY}, {L"Space", SPACEPARITY},
};
constexpr list_entry stopbits_entries[] = {{L"1", ONESTOPBIT}, {L"1.5", ONE5STOPBITS}, {L"2", TWOSTOPBITS}};
constexpr list_entry handshake_entries[] = {
    {L"None", CSerial::EHandshakeOff}, {L"Hardware", CSerial::EHandshakeHardware}, {L"Xon / Xoff", CSerial::EHandshakeSoftware},
};

template <int N>
constexpr value_list make_list(const list_entry (&entries)[N], int default_index) {
    return value_list{entries, N, default_index};
}
constexpr value_list baud_list = make_list(baud_entries, 3);
constexpr value_list databits_list = make_list(databits_entries, 3);
constexpr value_list parity_list = make_list(parity_entries, 0);
constexpr value_list stopbits_list = make_list(stopbits_entries, 0);
constexpr value_list handshake_list = make_list(handshake_entries, 0);

constexpr int max_code_length = 8;

// Editable only while the receiver is disabled, so port settings change only while the port is closed.
constexpr int port_settings_controls[] = {
    IDC_PORT,       IDC_BAUDRATE,     IDC_DATABITS,     IDC_PARITY,     IDC_STOPBITS, IDC_HANDSHAKE,
    IDC_INITSTRING, IDC_STARTUPDELAY, IDC_COMMANDDELAY, IDC_CODELENGTH, IDC_DTR,      IDC_RTS,
};

bool same_text_ignoring_case(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Texts from ansi_to_wide and buffers of the page, released with delete[].
using wide_text = std::unique_ptr<wchar_t[]>;

wide_text new_wide_buffer(LRESULT chars) {
    if (chars < 0) return nullptr;
    return wide_text(new (std::nothrow) wchar_t[static_cast<size_t>(chars) + 1]);
}

// Stores a control's text in a text setting; text the ANSI code page cannot take stores the empty text.
void store_text(cfg_string& setting, const wchar_t* text) {
    char* ansi = wide_to_ansi(text);
    setting.set_string(ansi ? ansi : "");
    delete[] ansi;
}

void add_entries(HWND window, int id, const value_list& list) {
    HWND box = GetDlgItem(window, id);
    for (int i = 0; i < list.count; ++i) SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list.entries[i].text));
}

void show_number(HWND window, int id, int value) {
    wchar_t text[16];  // "-2147483648" and its terminator fit
    std::swprintf(text, sizeof text / sizeof text[0], L"%d", value);
    SetDlgItemTextW(window, id, text);
}

// Beside the fixed candidates, the page offers the serial ports that the system lists itself
// (USB adapters often get numbers above COM10). A name longer than this is no port name.
constexpr size_t max_candidates = CSerialScan::MaxDevices;
constexpr size_t max_system_port_name = 64;
constexpr wchar_t system_ports_key[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The candidates of the page that was filled last: the fixed ones, then the system's in its order.
port_candidate g_candidates[max_candidates];
size_t g_candidate_count = 0;
wchar_t g_system_names[max_candidates - fixed_count][max_system_port_name];

bool is_listed_candidate(const wchar_t* name, size_t count) {
    for (size_t row = 0; row < count; ++row)
        if (same_text_ignoring_case(name, g_candidates[row].label) || same_text_ignoring_case(name, g_candidates[row].probe))
            return true;
    return false;
}

// Takes each candidate of the walk that is not among them yet, the system's names into g_system_names.
bool take_candidate(void*, const wchar_t* probe, const wchar_t* label) {
    if (g_candidate_count >= max_candidates) return false;
    if (is_listed_candidate(label, g_candidate_count)) return true;
    // The fixed ones come first; each of the system's names is kept for the page's life.
    if (g_candidate_count >= fixed_count) {
        wchar_t* kept = g_system_names[g_candidate_count - fixed_count];
        if (std::wcslen(label) >= max_system_port_name) return true;
        std::wcscpy(kept, label);
        probe = label = kept;
    }
    g_candidates[g_candidate_count++] = port_candidate{probe, label};
    return true;
}

void gather_candidates() {
    g_candidate_count = 0;
    walk_port_candidates(take_candidate, nullptr);
}
// The probes of the candidates. Each opens a device, which for some takes seconds (a Bluetooth port
// whose device is off), and the page opens on the player's main thread: all are probed at once, off
// that thread, and the page waits for them only this long. A port whose answer comes later is added
// when it comes (WM_KAVU_PORT_PROBED, posted to the page that was filled).
constexpr DWORD port_probe_wait_ms = 300;
constexpr UINT WM_KAVU_PORT_PROBED = WM_APP + 3;  // wParam: the probe's index, lParam: its answer

// Only while answers are still to come, so an open page holds nothing of it once they are in.
CSerialScan g_port_scan;
HWND g_scanned_page = nullptr;                // the page whose list the later answers go to
size_t g_probed_rows[max_candidates];         // each probe's row of the candidates
size_t g_probed_count = 0;
size_t g_unanswered = 0;
bool g_listed[max_candidates];                // the rows that page lists, in the candidates' order

void stop_port_scan() {
    g_port_scan.Stop();
    g_scanned_page = nullptr;
    g_probed_count = 0;
    g_unanswered = 0;
}

// Whether the list entry of a candidate is the configured port.
bool is_configured_port(const wchar_t* label) {
    wide_text configured(ansi_to_wide(cfg_port.get_ptr()));
    return same_text_ignoring_case(label, configured ? configured.get() : L"");
}

void fill_port_list(HWND window) {
    HWND list = GetDlgItem(window, IDC_PORT);
    wide_text configured(ansi_to_wide(cfg_port.get_ptr()));
    const wchar_t* port = configured ? configured.get() : L"";
    const bool port_open = g_port.GetCommHandle() != nullptr;

    stop_port_scan();
    gather_candidates();
    const wchar_t* probes[max_candidates];
    size_t probed = 0;
    for (size_t row = 0; row < g_candidate_count; ++row) {
        g_listed[row] = false;
        const port_candidate& candidate = g_candidates[row];
        // The open port gets its own entry below. Where the system does not enforce the exclusive open
        // (Wine), its probe would succeed and list it twice.
        if (port_open && (same_text_ignoring_case(port, candidate.label) || same_text_ignoring_case(port, candidate.probe)))
            continue;
        g_probed_rows[probed] = row;
        probes[probed++] = candidate.probe;
    }
    CSerialScan::Answer answers[max_candidates];
    if (g_port_scan.Start(probes, probed, window, WM_KAVU_PORT_PROBED, g_page_port_probe)) {
        if (g_port_scan.Wait(port_probe_wait_ms, answers)) {
            g_port_scan.Stop();
        } else {
            g_scanned_page = window;
            g_probed_count = probed;
            for (size_t i = 0; i < probed; ++i)
                if (!answers[i].answered) ++g_unanswered;
        }
    }
    for (size_t i = 0; i < probed; ++i) {
        if (!answers[i].answered || answers[i].port != CSerial::EPortAvailable) continue;
        const size_t row = g_probed_rows[i];
        if (SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_candidates[row].label)) >= 0)
            g_listed[row] = true;
    }
    if (port_open) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(port));
}

// The configured port's entry, letter case ignored; none when the list has no such entry.
void select_configured_port(HWND list) {
    wide_text configured(ansi_to_wide(cfg_port.get_ptr()));
    const wchar_t* port = configured ? configured.get() : L"";
    LRESULT selected = CB_ERR;
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count && selected == CB_ERR; ++i) {
        wide_text entry = new_wide_buffer(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
        if (!entry) continue;
        if (SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.get())) == CB_ERR) continue;
        if (same_text_ignoring_case(entry.get(), port)) selected = i;
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// A port that answered after the page had opened goes in its place among the listed candidates, so
// always before the open port's entry, and is selected when it is the configured port and nothing is
// selected yet.
void list_late_port(HWND window, size_t row) {
    if (g_listed[row]) return;
    WPARAM position = 0;
    for (size_t earlier = 0; earlier < row; ++earlier)
        if (g_listed[earlier]) ++position;
    HWND list = GetDlgItem(window, IDC_PORT);
    const wchar_t* label = g_candidates[row].label;
    const LRESULT added = SendMessageW(list, CB_INSERTSTRING, position, reinterpret_cast<LPARAM>(label));
    if (added < 0) return;
    g_listed[row] = true;
    if (SendMessageW(list, CB_GETCURSEL, 0, 0) == CB_ERR && is_configured_port(label))
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(added), 0);
}

void take_late_answer(HWND window, WPARAM index, LPARAM answer) {
    if (window != g_scanned_page || index >= g_probed_count) return;
    if (answer == CSerial::EPortAvailable) list_late_port(window, g_probed_rows[index]);
    // Each probe answers once: after the last one the scan has nothing more to give.
    if (g_unanswered <= 1) stop_port_scan();
    else --g_unanswered;
}

void select_code_length(HWND list) {
    const int length = cfg_codelength;
    // A length the list does not offer (only a damaged configuration holds one) selects nothing.
    const WPARAM index = length >= 1 && length <= max_code_length ? static_cast<WPARAM>(length - 1) : static_cast<WPARAM>(-1);
    SendMessageW(list, CB_SETCURSEL, index, 0);
}

void fill_code_length_list(HWND window) {
    HWND list = GetDlgItem(window, IDC_CODELENGTH);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"1 byte"));
    for (int bytes = 2; bytes <= max_code_length; ++bytes) {
        wchar_t text[16];
        std::swprintf(text, sizeof text / sizeof text[0], L"%d bytes", bytes);
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

// While the page fills its own fields. Setting a field's text raises EN_CHANGE, and storing the
// field back would not always give the setting again: a text longer than the field takes, or one
// whose 8-bit bytes do not come back the same from UTF-16. Opening the page must never change a
// setting, so what the page itself puts there is not stored.
bool g_filling = false;

class filling_scope {
public:
    filling_scope() { g_filling = true; }
    ~filling_scope() { g_filling = false; }
    filling_scope(const filling_scope&) = delete;
    filling_scope& operator=(const filling_scope&) = delete;
};

// The settings as they are now, into lists whose entries are there already, the fields and the check
// boxes. Run inside a filling_scope.
void show_settings(HWND window) {
    select_configured_port(GetDlgItem(window, IDC_PORT));
    const struct {
        int id;
        const value_list& list;
        int value;
    } lists[] = {
        {IDC_BAUDRATE, baud_list, cfg_baudrate},     {IDC_DATABITS, databits_list, cfg_databits},
        {IDC_PARITY, parity_list, cfg_parity},       {IDC_STOPBITS, stopbits_list, cfg_stopbits},
        {IDC_HANDSHAKE, handshake_list, cfg_handshake},
    };
    for (const auto& l : lists)
        SendMessageW(GetDlgItem(window, l.id), CB_SETCURSEL, static_cast<WPARAM>(l.list.index_of(l.value)), 0);
    wide_text init(ansi_to_wide(cfg_initstring.get_ptr()));
    SetDlgItemTextW(window, IDC_INITSTRING, init ? init.get() : L"");
    show_number(window, IDC_STARTUPDELAY, cfg_startupdelay);
    show_number(window, IDC_COMMANDDELAY, cfg_commanddelay);
    select_code_length(GetDlgItem(window, IDC_CODELENGTH));
    CheckDlgButton(window, IDC_DTR, cfg_dtr ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, IDC_RTS, cfg_rts ? BST_CHECKED : BST_UNCHECKED);
}

// The lists whose field takes typed text.
constexpr int list_ids[] = {IDC_PORT, IDC_BAUDRATE, IDC_DATABITS, IDC_PARITY, IDC_STOPBITS, IDC_HANDSHAKE, IDC_CODELENGTH};

// Sent by a list's field to the page when Enter is pressed in it. wParam: the list's id.
constexpr UINT WM_KAVU_FIELD_ENTERED = WM_APP + 4;
// The field's own window procedure, kept on the field while it is watched.
constexpr wchar_t field_procedure_property[] = L"foo_kavu.field";

HWND field_of(HWND list) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    return list && GetComboBoxInfo(list, &info) ? info.hwndItem : nullptr;
}

// Enter in a list's field takes what was typed there. The dialog manager would give Enter to the
// player's default button instead, so the field asks for it.
LRESULT CALLBACK list_field_proc(HWND field, UINT message, WPARAM wparam, LPARAM lparam) {
    const WNDPROC original = reinterpret_cast<WNDPROC>(GetPropW(field, field_procedure_property));
    if (!original) return DefWindowProcW(field, message, wparam, lparam);
    switch (message) {
    case WM_GETDLGCODE: {
        LRESULT code = CallWindowProcW(original, field, message, wparam, lparam);
        const MSG* asked = reinterpret_cast<const MSG*>(lparam);
        if (asked && asked->message == WM_KEYDOWN && asked->wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_KEYDOWN:
        if (wparam == VK_RETURN) {
            // The field's own handling first: in a list that is dropped down, Enter takes its entry.
            const LRESULT result = CallWindowProcW(original, field, message, wparam, lparam);
            HWND list = GetParent(field);
            SendMessageW(GetParent(list), WM_KAVU_FIELD_ENTERED, static_cast<WPARAM>(GetDlgCtrlID(list)),
                         reinterpret_cast<LPARAM>(list));
            return result;
        }
        break;
    case WM_CHAR:
        if (wparam == L'\r') return 0;  // taken on WM_KEYDOWN; a single-line field would only beep
        break;
    case WM_NCDESTROY:
        RemovePropW(field, field_procedure_property);
        break;
    default:
        break;
    }
    return CallWindowProcW(original, field, message, wparam, lparam);
}

void watch_list_field(HWND list) {
    HWND field = field_of(list);
    if (!field || GetPropW(field, field_procedure_property)) return;
    const LONG_PTR original = GetWindowLongPtrW(field, GWLP_WNDPROC);
    if (!original || !SetPropW(field, field_procedure_property, reinterpret_cast<HANDLE>(original))) return;
    if (!SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&list_field_proc)))
        RemovePropW(field, field_procedure_property);
}

void fill_dialog(HWND window) {
    const filling_scope filling;
    fill_port_list(window);
    add_entries(window, IDC_BAUDRATE, baud_list);
    add_entries(window, IDC_DATABITS, databits_list);
    add_entries(window, IDC_PARITY, parity_list);
    add_entries(window, IDC_STOPBITS, stopbits_list);
    add_entries(window, IDC_HANDSHAKE, handshake_list);
    fill_code_length_list(window);
    show_settings(window);
    for (int id : list_ids) watch_list_field(GetDlgItem(window, id));
}

// The whole text of an edit field, or null when memory runs out. Read as a window text, whose length
// is a full integer: the field may hold more than a 16-bit count (a stored text is shown whole).
wide_text read_field(HWND field) {
    const int length = GetWindowTextLengthW(field);
    wide_text text = new_wide_buffer(length < 0 ? 0 : length);
    if (!text) return nullptr;
    const int copied = GetWindowTextW(field, text.get(), (length < 0 ? 0 : length) + 1);
    text[copied < 0 ? 0 : (copied > length ? length : copied)] = L'\0';
    return text;
}

void store_port_choice(HWND list) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return;
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR) return;
    wide_text text = new_wide_buffer(length);
    if (!text) return;
    LRESULT copied = SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.get()));
    if (copied == CB_ERR) return;
    text[copied < length ? copied : length] = L'\0';
    store_text(cfg_port, text.get());
    port_chosen_by_hand();
}

bool is_checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

// The value list of a list that stands for a setting by position; null for the port and the code
// length, which are not value lists.
const value_list* value_list_of(int id) {
    switch (id) {
    case IDC_BAUDRATE: return &baud_list;
    case IDC_DATABITS: return &databits_list;
    case IDC_PARITY: return &parity_list;
    case IDC_STOPBITS: return &stopbits_list;
    case IDC_HANDSHAKE: return &handshake_list;
    default: return nullptr;
    }
}

cfg_int_t<int>* setting_of_list(int id) {
    switch (id) {
    case IDC_BAUDRATE: return &cfg_baudrate;
    case IDC_DATABITS: return &cfg_databits;
    case IDC_PARITY: return &cfg_parity;
    case IDC_STOPBITS: return &cfg_stopbits;
    case IDC_HANDSHAKE: return &cfg_handshake;
    default: return nullptr;
    }
}

// What a choice from a list stores.
void store_choice(HWND list, int id) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (id == IDC_PORT) {
        store_port_choice(list);
    } else if (id == IDC_CODELENGTH) {
        // No selection would store 0, a length no code has.
        if (index != CB_ERR) cfg_codelength = static_cast<int>(index) + 1;
    } else if (const value_list* values = value_list_of(id)) {
        *setting_of_list(id) = values->value_of(index);
    }
}

// The entry whose text is the given one, letter case and surrounding blanks ignored; CB_ERR for none.
LRESULT entry_with_text(HWND list, const wchar_t* typed) {
    while (*typed == L' ' || *typed == L'\t') ++typed;
    size_t length = std::wcslen(typed);
    while (length > 0 && (typed[length - 1] == L' ' || typed[length - 1] == L'\t')) --length;
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wide_text entry = new_wide_buffer(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
        if (!entry) continue;
        if (SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.get())) == CB_ERR) continue;
        if (std::wcslen(entry.get()) == length &&
            CompareStringOrdinal(entry.get(), static_cast<int>(length), typed, static_cast<int>(length), TRUE) == CSTR_EQUAL)
            return i;
    }
    return CB_ERR;
}

// The list shows the entry of its stored value again.
void show_stored_choice(HWND list, int id) {
    if (id == IDC_CODELENGTH) {
        select_code_length(list);
    } else if (const value_list* values = value_list_of(id)) {
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(values->index_of(*setting_of_list(id))), 0);
    }
}

// Text that the user typed into a list's field, taken when the field loses focus or Enter is pressed
// there: in the port's field it is the port, as typed; in the other lists it selects the entry of
// that text, and any other text gives way to the entry of the stored value. Only typing marks the
// field as changed (a selection or the page's own filling sets its text without the mark), so
// leaving the field without typing changes nothing.
void take_typed_text(HWND window, int id) {
    HWND list = GetDlgItem(window, id);
    HWND field = field_of(list);
    if (!field || !SendMessageW(field, EM_GETMODIFY, 0, 0)) return;
    SendMessageW(field, EM_SETMODIFY, FALSE, 0);
    wide_text typed = read_field(field);
    if (!typed) return;
    if (id == IDC_PORT) {
        store_text(cfg_port, typed.get());
        port_chosen_by_hand();
        return;
    }
    const LRESULT entry = entry_with_text(list, typed.get());
    if (entry == CB_ERR) {
        show_stored_choice(list, id);
        return;
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
    store_choice(list, id);
}

void take_all_typed_text(HWND window) {
    for (int id : list_ids) take_typed_text(window, id);
}



void handle_command(HWND window, int id, WORD code) {
    HWND control = GetDlgItem(window, id);
    const bool chosen = code == CBN_SELCHANGE;
    switch (id) {
    case IDC_ENABLED:
        if (is_checked(window, IDC_ENABLED)) {
            // A port typed a moment ago is the one to open, however the button was reached.
            take_all_typed_text(window);
            cfg_enabled = true;
            open_port();
        } else {
            cfg_enabled = false;
            close_port();
        }
        refresh_page_state();
        break;
    case IDC_PORT:
    case IDC_BAUDRATE:
    case IDC_DATABITS:
    case IDC_PARITY:
    case IDC_STOPBITS:
    case IDC_HANDSHAKE:
    case IDC_CODELENGTH:
        if (chosen) {
            store_choice(control, id);
            // The field now shows the entry: nothing typed is left to take.
            if (HWND field = field_of(control)) SendMessageW(field, EM_SETMODIFY, FALSE, 0);
        } else if (code == CBN_KILLFOCUS) {
            take_typed_text(window, id);
        }
        break;
    case IDC_INITSTRING:
        if (code == EN_CHANGE && !g_filling) {
            wide_text text = read_field(control);
            if (text) store_text(cfg_initstring, text.get());
        }
        break;
    case IDC_STARTUPDELAY:
    case IDC_COMMANDDELAY:
        if (code == EN_CHANGE && !g_filling) {
            wide_text text = read_field(control);
            if (!text) break;
            // Leading blanks skipped, an optional sign, digits up to the first other character.
            const int delay = _wtoi(text.get());
            if (id == IDC_STARTUPDELAY)
                cfg_startupdelay = delay;
            else
                cfg_commanddelay = delay;
        }
        break;
    case IDC_DTR:
        cfg_dtr = is_checked(window, IDC_DTR);
        break;
    case IDC_RTS:
        cfg_rts = is_checked(window, IDC_RTS);
        break;
    case IDC_LEARN_PLAY:
    case IDC_LEARN_PAUSE:
    case IDC_LEARN_STOP:
    case IDC_LEARN_PREVIOUS:
    case IDC_LEARN_NEXT:
    case IDC_LEARN_NEXT_RANDOM:
    case IDC_LEARN_VOLUME_UP:
    case IDC_LEARN_VOLUME_DOWN:
    case IDC_LEARN_MUTE:
    case IDC_LEARN_FORWARD:
    case IDC_LEARN_BACKWARD:
        // The button has already toggled its own check mark.
        refresh_page_state();
        break;
    default:
        break;
    }
}

// The page window while it exists; null before the first page and once it has been destroyed.
HWND live_page() {
    HWND page = g_page_window;
    return page && IsWindow(page) ? page : nullptr;
}

void enable_control(HWND page, int id, bool enable) { EnableWindow(GetDlgItem(page, id), enable ? TRUE : FALSE); }

bool page_learn_button_checked(int id) {
    HWND page = live_page();
    return page && SendMessageW(GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void page_release_learn_button(int id) {
    HWND page = live_page();
    if (page) SendMessageW(GetDlgItem(page, id), BM_SETCHECK, BST_UNCHECKED, 0);
}

void page_send_learned_message() {
    // The capture left the code in the window; zeros were not stored.
    if (const learn_command* command = find_learn_command(g_learning_target))
        if (holds_code(g_code_window.storage)) report_binding_taken_over(g_code_window.storage, command->slot);
    HWND page = live_page();
    if (page) SendMessageW(page, WM_KAVU_LEARNED, 0, 0);
}

}  // namespace

CSerialProbe::Probe g_page_port_probe = &CSerial::CheckPort;

// The system's list names the ports in its values ("COM17"); a value that is not a text, or too long,
// is left out.
void walk_port_candidates(bool (*take)(void* context, const wchar_t* probe, const wchar_t* label), void* context) {
    for (const port_candidate& candidate : fixed_candidates)
        if (!take(context, candidate.probe, candidate.label)) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, system_ports_key, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[256];
        DWORD name_chars = sizeof value_name / sizeof value_name[0];
        wchar_t data[max_system_port_name];
        DWORD data_bytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, value_name, &name_chars, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;  // ERROR_MORE_DATA: too long a name
        data[data_bytes / sizeof(wchar_t)] = L'\0';
        if (data[0] != L'\0' && !take(context, data, data)) break;
    }
    RegCloseKey(key);
}

void install_learning_page_seams() {
    g_learning_page.learn_button_checked = page_learn_button_checked;
    g_learning_page.release_learn_button = page_release_learn_button;
    g_learning_page.send_learned_message = page_send_learned_message;
}

void refresh_page_state() {
    HWND page = live_page();
    if (!page) return;
    if (cfg_enabled) {
        CheckDlgButton(page, IDC_ENABLED, BST_CHECKED);
        for (int id : port_settings_controls) enable_control(page, id, false);
        enable_control(page, IDC_LEARN_GROUP, true);
        learning_step();
        const std::int32_t target = g_learning_target;
        for (const learn_command& command : learn_commands) {
            // While learning, the target's own button is left as it is: usable after a click, so a
            // second click ends learning; still disabled when learning resumed with "Enabled".
            if (target == 0)
                enable_control(page, command.button_id, true);
            else if (command.target != target)
                enable_control(page, command.button_id, false);
        }
    } else {
        CheckDlgButton(page, IDC_ENABLED, BST_UNCHECKED);
        for (int id : port_settings_controls) enable_control(page, id, true);
        enable_control(page, IDC_LEARN_GROUP, false);
        for (const learn_command& command : learn_commands) enable_control(page, command.button_id, false);
    }
}

void handle_page_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        fill_dialog(window);
        break;
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (id >= IDC_ENABLED && id <= IDC_LEARN_BACKWARD) handle_command(window, id, HIWORD(wparam));
        break;
    }
    case WM_SHOWWINDOW:
    case WM_KAVU_LEARNED:
        refresh_page_state();
        break;
    case WM_KAVU_PORT_PROBED:
        take_late_answer(window, wparam, lparam);
        break;
    case WM_KAVU_FIELD_ENTERED:
        take_typed_text(window, static_cast<int>(wparam));
        break;
    case WM_DESTROY:
        // A page closed while a field still holds typed text takes it, as leaving the field would.
        take_all_typed_text(window);
        // A probe still under way finishes by itself and posts nothing.
        if (window == g_scanned_page) stop_port_scan();
        // Closing the page ends learning: no capture may address a destroyed (or since reused) handle.
        if (window == g_page_window) {
            g_page_window = nullptr;
            g_learning_page = no_learning_page;
            end_learning();
        }
        break;
    default:
        break;
    }
}

void show_page_settings(HWND dialog) {
    if (!dialog || !is_live_page_dialog(dialog)) return;
    // As a new page opens: learning ended and every learn button up.
    end_learning();
    for (const learn_command& command : learn_commands) CheckDlgButton(dialog, command.button_id, BST_UNCHECKED);
    const filling_scope filling;
    show_settings(dialog);
}
