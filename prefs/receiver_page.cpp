#include "prefs/receiver_page.h"

#include "prefs/kavu_config.h"
#include "prefs/page_dialog.h"
#include "prefs/resource.h"
#include "receiver/code_window.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "serial/port_devices.h"
#include "serial/serial.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"
#include "settings/text_conversion.h"

#include <cwchar>
#include <memory>
#include <new>

HWND g_receiver_page_window = nullptr;

namespace {

// Posted to the page by its threads: the listing (lParam its number), a probe's late answer (wParam
// the probe's index, lParam its EPort) and the search's answers (see CSerialSearch).
constexpr UINT WM_RECEIVER_LISTED = WM_APP + 20;
constexpr UINT WM_RECEIVER_PROBED = WM_APP + 21;
constexpr UINT WM_RECEIVER_FOUND = WM_APP + 22;

// Room for every device of the listing, the fixed names and the system's list; more are left out.
constexpr size_t max_rows = port_device_list::max_devices + 64;
constexpr size_t port_chars = 64;
// What a row shows of a friendly name, and of an instance ID in the remembered receiver; the rest is
// cut with an ellipsis, so that a name of any length stays readable inside the page.
constexpr size_t shown_name_chars = 96;
constexpr size_t shown_id_chars = 56;
constexpr wchar_t separator[] = L" \x2014 ";

enum class probed { not_yet, present, in_use, absent };

struct port_row {
    wchar_t port[port_chars];   // as the list shows it and cfg_port stores it: "COM7", "CNCA0"
    wchar_t probe[port_chars];  // what opens it: "COM7", "\\.\CNCA0"
    wchar_t friendly[port_device::name_chars];
    wchar_t instance_id[port_device::id_chars];
    bool listed;   // a device of the system's Ports class
    bool shown;    // in the list box
    bool own;      // the port that the component holds open
    probed probe_state;
    bool searched;
    CSerialSearch::EAnswer found;
};

// The rows of the page that was filled last. Module-wide and fixed in size: a page holds no memory
// of its own, and nothing that a thread posts adds more than one row per port.
port_row g_rows[max_rows];
size_t g_row_count = 0;

port_device_survey g_survey;
LPARAM g_survey_number = 0;
CSerialScan g_scan;
size_t g_probe_rows[CSerialScan::MaxDevices];
size_t g_probe_count = 0;
CSerialSearch g_search;
WORD g_search_number = 0;
bool g_searching = false;
size_t g_search_rows[CSerialSearch::MaxPorts];
size_t g_search_count = 0;

bool same_name(const wchar_t* a, const wchar_t* b) { return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL; }

void copy_text(wchar_t* out, size_t room, const wchar_t* text) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < room; ++i) out[i] = text[i];
    out[i] = L'\0';
}

// A line in a fixed buffer: what does not fit is cut with an ellipsis.
struct line_text {
    static constexpr size_t room = 512;
    wchar_t text[room];
    size_t length = 0;

    line_text() { text[0] = L'\0'; }
    // At most limit characters of more; a longer text ends in an ellipsis.
    void add(const wchar_t* more, size_t limit = room) {
        size_t taken = 0;
        while (*more && length + 1 < room && taken < limit) {
            text[length++] = *more++;
            ++taken;
        }
        if (*more && length > 0) text[length - 1] = L'\x2026';
        text[length] = L'\0';
    }
};

// The configured port as a UTF-16 text.
struct configured_port {
    wchar_t text[port_chars];
    configured_port() { ansi_to_wide_into(cfg_port.get_ptr(), text, port_chars); }
};

HWND live_page() {
    HWND page = g_receiver_page_window;
    return page && IsWindow(page) ? page : nullptr;
}

port_row* find_row(const wchar_t* port) {
    for (size_t i = 0; i < g_row_count; ++i)
        if (same_name(g_rows[i].port, port) || same_name(g_rows[i].probe, port)) return &g_rows[i];
    return nullptr;
}

port_row* add_row(const wchar_t* probe, const wchar_t* port) {
    if (g_row_count >= max_rows) return nullptr;
    port_row& row = g_rows[g_row_count++];
    row = port_row{};
    copy_text(row.port, port_chars, port);
    copy_text(row.probe, port_chars, probe);
    return &row;
}

bool take_candidate(void*, const wchar_t* probe, const wchar_t* label) {
    if (!find_row(label)) add_row(probe, label);
    return g_row_count < max_rows;
}

// What is known of a port, most telling first.
const wchar_t* note_of(const port_row& row) {
    if (row.own) return ok_received ? L"the receiver: answered OK" : L"open by foo_kavu";
    if (row.searched) {
        switch (row.found) {
        case CSerialSearch::EAnswerOk: return L"the receiver: answered OK";
        case CSerialSearch::EAnswerSilent: return L"no answer to the init string";
        case CSerialSearch::EAnswerInUse: return L"in use by another program";
        case CSerialSearch::EAnswerMissing: return L"not there";
        default: return L"could not be tried";
        }
    }
    if (row.probe_state == probed::in_use) return L"in use by another program";
    if (row.listed && row.instance_id[0] && remembered_receiver().known() &&
        same_name(row.instance_id, remembered_receiver().instance_id))
        return L"the remembered receiver";
    return nullptr;
}

line_text row_line(const port_row& row) {
    line_text line;
    line.add(row.port);
    if (row.friendly[0]) {
        line.add(separator);
        line.add(row.friendly, shown_name_chars);
    }
    if (const wchar_t* note = note_of(row)) {
        line.add(separator);
        line.add(note);
    }
    return line;
}

// The list box's entry of a row; LB_ERR when it has none.
LRESULT entry_of(HWND list, size_t index) {
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (static_cast<size_t>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == index) return i;
    return LB_ERR;
}

// The list scrolls sideways as far as its longest entry reaches.
void widen_list(HWND list, const line_text& line) {
    HDC dc = GetDC(list);
    if (!dc) return;
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE extent{};
    if (GetTextExtentPoint32W(dc, line.text, static_cast<int>(line.length), &extent)) {
        const LRESULT wide = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
        if (extent.cx + 8 > wide) SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent.cx + 8), 0);
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
}

// Shows a row, or its new text where it is shown already, keeping the selection.
void show_row(HWND page, size_t index) {
    port_row& row = g_rows[index];
    HWND list = GetDlgItem(page, IDC_RECEIVER_PORTS);
    const line_text line = row_line(row);
    const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    LRESULT at = row.shown ? entry_of(list, index) : LB_ERR;
    if (at != LB_ERR) {
        SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(at), 0);
        at = SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(line.text));
    } else {
        at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.text));
    }
    if (at < 0) return;
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(index));
    row.shown = true;
    if (selected == at) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
    widen_list(list, line);
}

void set_status(HWND page, const wchar_t* text) { SetDlgItemTextW(page, IDC_RECEIVER_STATUS, text); }

// The row of the list's selection; null for none.
port_row* selected_row(HWND page) {
    HWND list = GetDlgItem(page, IDC_RECEIVER_PORTS);
    const LRESULT at = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (at == LB_ERR) return nullptr;
    const size_t index = static_cast<size_t>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
    return index < g_row_count ? &g_rows[index] : nullptr;
}

void refresh_buttons(HWND page) {
    EnableWindow(GetDlgItem(page, IDC_RECEIVER_USE), !g_searching && selected_row(page));
    SetDlgItemTextW(page, IDC_RECEIVER_FIND, g_searching ? L"Cancel" : L"&Find the receiver");
    EnableWindow(GetDlgItem(page, IDC_RECEIVER_FORGET), remembered_receiver().known() || remembered_receiver_unreadable());
}

void drop_port_suffix(wchar_t* friendly, const wchar_t* port);

void show_identity(HWND page) {
    const receiver_identity& identity = remembered_receiver();
    line_text line;
    if (identity.known()) {
        // Learned as Windows names the device on the port where it answered: "USB-SERIAL CH340 (COM7)".
        wchar_t name[receiver_identity::name_chars];
        copy_text(name, receiver_identity::name_chars, identity.friendly[0] ? identity.friendly : identity.hardware_id);
        if (identity.friendly[0]) drop_port_suffix(name, identity.last_port);
        if (name[0]) {
            line.add(name, shown_name_chars);
            line.add(L", ");
        }
        line.add(identity.instance_id, shown_id_chars);
        if (identity.last_port[0]) {
            line.add(L", last seen on ");
            line.add(identity.last_port);
        }
    } else if (remembered_receiver_unreadable()) {
        line.add(L"A receiver is remembered in a form this version cannot read: it is kept as it is, and not followed.");
    } else {
        line.add(L"None yet: the receiver is remembered when its port answers \"OK\".");
    }
    SetDlgItemTextW(page, IDC_RECEIVER_IDENTITY, line.text);
    CheckDlgButton(page, IDC_RECEIVER_FOLLOW, follow_receiver() ? BST_CHECKED : BST_UNCHECKED);
    refresh_buttons(page);
}

// Which rows are the component's open port: after an open or a close.
void mark_own_port(HWND page) {
    const configured_port configured;
    const bool open = g_port.IsOpen();
    if (open && !find_row(configured.text)) add_row(configured.text, configured.text);
    for (size_t i = 0; i < g_row_count; ++i) {
        const bool own = open && same_name(g_rows[i].port, configured.text);
        if (own == g_rows[i].own && !own) continue;
        g_rows[i].own = own;
        if (own || g_rows[i].shown) show_row(page, i);
    }
}

void take_probe_answer(HWND page, size_t probe, CSerial::EPort answer) {
    if (probe >= g_probe_count) return;
    const size_t index = g_probe_rows[probe];
    port_row& row = g_rows[index];
    row.probe_state = answer == CSerial::EPortAvailable ? probed::present
                      : answer == CSerial::EPortInUse   ? probed::in_use
                                                        : probed::absent;
    // A name that nothing answers to is no port of this computer, unless the system lists its device.
    if (row.probe_state != probed::absent || row.listed) show_row(page, index);
}

// Every row but the component's own is probed, those that only an answer shows first.
void start_probes(HWND page) {
    g_probe_count = 0;
    const wchar_t* probes[CSerialScan::MaxDevices];
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < g_row_count && g_probe_count < CSerialScan::MaxDevices; ++i) {
            if (g_rows[i].own || g_rows[i].listed != (pass == 1)) continue;
            g_probe_rows[g_probe_count] = i;
            probes[g_probe_count++] = g_rows[i].probe;
        }
    CSerialScan::Answer answers[CSerialScan::MaxDevices];
    if (!g_scan.Start(probes, g_probe_count, page, WM_RECEIVER_PROBED)) {
        g_probe_count = 0;
        return;
    }
    // What is in already is taken now; the rest is posted.
    if (g_scan.Wait(0, answers)) g_scan.Stop();
    for (size_t i = 0; i < g_probe_count; ++i)
        if (answers[i].answered) take_probe_answer(page, i, answers[i].port);
}

// Windows names a port's device "USB-SERIAL CH340 (COM7)": the row names the port already.
void drop_port_suffix(wchar_t* friendly, const wchar_t* port) {
    const size_t length = std::wcslen(friendly);
    const size_t port_length = std::wcslen(port);
    if (length < port_length + 3) return;
    wchar_t* suffix = friendly + length - port_length - 3;
    if (suffix[0] != L' ' || suffix[1] != L'(' || friendly[length - 1] != L')') return;
    if (CompareStringOrdinal(suffix + 2, static_cast<int>(port_length), port, static_cast<int>(port_length), TRUE) != CSTR_EQUAL)
        return;
    *suffix = L'\0';
}

void take_listing(HWND page, LPARAM number) {
    port_device_list devices;
    if (!g_survey.Take(number, devices)) return;
    for (size_t i = 0; i < devices.size(); ++i) {
        const port_device& device = devices[i];
        port_row* row = find_row(device.port);
        if (!row) row = add_row(device.port, device.port);
        if (!row) break;
        row->listed = true;
        copy_text(row->friendly, port_device::name_chars, device.friendly);
        drop_port_suffix(row->friendly, device.port);
        copy_text(row->instance_id, port_device::id_chars, device.instance_id);
    }
    for (size_t i = 0; i < g_row_count; ++i)
        if (g_rows[i].listed || g_rows[i].own) show_row(page, i);
    set_status(page, L"");
    // The receiver may have been learned since the page opened (at its port's "OK").
    show_identity(page);
    start_probes(page);
}

void fill_page(HWND page) {
    g_receiver_page_window = page;
    g_row_count = 0;
    g_searching = false;
    walk_port_candidates(take_candidate, nullptr);
    mark_own_port(page);
    show_identity(page);
    // The system's list can take long: the page is there at once, and its ports follow.
    set_status(page, L"Looking for the ports of this computer\x2026");
    if (!g_survey.Start(page, WM_RECEIVER_LISTED, ++g_survey_number)) {
        set_status(page, L"");
        start_probes(page);
    }
}

CSerialSearch::Line configured_line() {
    const int delay = cfg_startupdelay;
    return CSerialSearch::Line{cfg_baudrate, cfg_databits, cfg_parity, cfg_stopbits, cfg_handshake.get_value(),
                               static_cast<bool>(cfg_dtr), static_cast<bool>(cfg_rts),
                               delay > 0 ? static_cast<DWORD>(delay) : 0};
}

void end_search(HWND page, const wchar_t* said) {
    g_search.Stop();
    g_searching = false;
    set_status(page, said);
    refresh_buttons(page);
}

// Every port shown but the component's own, which said at its open whether it is the receiver.
void start_search(HWND page) {
    const wchar_t* ports[CSerialSearch::MaxPorts];
    g_search_count = 0;
    for (size_t i = 0; i < g_row_count && g_search_count < CSerialSearch::MaxPorts; ++i) {
        port_row& row = g_rows[i];
        if (row.searched) {
            row.searched = false;
            if (row.shown) show_row(page, i);
        }
        if (!row.shown || row.own) continue;
        g_search_rows[g_search_count] = i;
        ports[g_search_count++] = row.probe;
    }
    const size_t init_length = cfg_initstring.length();
    if (init_length > CSerialSearch::MaxInit) {
        set_status(page, L"The init string is too long to search with.");
        return;
    }
    if (!g_search.Start(ports, g_search_count, configured_line(), cfg_initstring.get_ptr(), init_length, page,
                        WM_RECEIVER_FOUND, ++g_search_number)) {
        set_status(page, L"The search could not start.");
        return;
    }
    g_searching = true;
    wchar_t said[96];
    std::swprintf(said, sizeof said / sizeof said[0], L"Sending the init string to %u ports\x2026",
                  static_cast<unsigned>(g_search_count));
    set_status(page, said);
    refresh_buttons(page);
}

// The ports that answered, named in the status; the first is selected when nothing is.
void finish_search(HWND page) {
    line_text said;
    size_t answered = 0;
    HWND list = GetDlgItem(page, IDC_RECEIVER_PORTS);
    for (size_t i = 0; i < g_row_count; ++i) {
        const port_row& row = g_rows[i];
        const bool ok = (row.searched && row.found == CSerialSearch::EAnswerOk) || (row.own && ok_received);
        if (!ok) continue;
        said.add(answered++ ? L", " : L"Answered \"OK\": ");
        said.add(row.port);
        if (SendMessageW(list, LB_GETCURSEL, 0, 0) == LB_ERR) {
            const LRESULT at = entry_of(list, i);
            if (at != LB_ERR) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
        }
    }
    if (!answered) said.add(L"No port answered \"OK\".");
    end_search(page, said.text);
}

void take_search_answer(HWND page, WPARAM index, LPARAM lparam) {
    if (!g_searching || CSerialSearch::NumberOf(lparam) != g_search_number) return;
    const CSerialSearch::EAnswer answer = CSerialSearch::AnswerOf(lparam);
    if (answer == CSerialSearch::EAnswerFinished) {
        finish_search(page);
        return;
    }
    if (index >= g_search_count) return;
    port_row& row = g_rows[g_search_rows[index]];
    row.searched = true;
    row.found = answer;
    show_row(page, g_search_rows[index]);
}

// As the kavu page's Enabled: the port is stored and opened. A port chosen so is the user's: the
// kavu page shows it, and the component learns the receiver behind it anew at its "OK".
void use_selected_port(HWND page) {
    port_row* row = selected_row(page);
    if (!row) return;
    char* ansi = wide_to_ansi(row->port);
    if (!ansi) {
        set_status(page, L"This port's name cannot be stored.");
        return;
    }
    cfg_port.set_string(ansi);
    delete[] ansi;
    port_chosen_by_hand();
    cfg_enabled = true;
    open_port();
    if (HWND kavu = g_page_window; kavu && IsWindow(kavu)) {
        show_page_settings(kavu);
        refresh_page_state();
    }
    mark_own_port(page);
    show_identity(page);
    line_text said;
    said.add(row->port);
    said.add(g_port.IsOpen() ? L" is the receiver's port now." : L" did not open: the console says why.");
    set_status(page, said.text);
}

// The remembered receiver and the rows that name it, after it changed.
void show_remembered(HWND page) {
    show_identity(page);
    for (size_t i = 0; i < g_row_count; ++i)
        if (g_rows[i].shown) show_row(page, i);
}

void handle_command(HWND page, int id, WORD code) {
    switch (id) {
    case IDC_RECEIVER_PORTS:
        if (code == LBN_SELCHANGE) refresh_buttons(page);
        break;
    case IDC_RECEIVER_FIND:
        if (g_searching) end_search(page, L"The search was cancelled.");
        else start_search(page);
        break;
    case IDC_RECEIVER_USE:
        if (!g_searching) use_selected_port(page);
        break;
    case IDC_RECEIVER_FOLLOW:
        set_follow_receiver(IsDlgButtonChecked(page, IDC_RECEIVER_FOLLOW) == BST_CHECKED);
        break;
    case IDC_RECEIVER_FORGET:
        forget_receiver();
        show_remembered(page);
        break;
    default:
        break;
    }
}

void handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        fill_page(window);
        return;
    }
    // Only the page that was filled last has rows and threads; an older one is left as it is.
    if (window != g_receiver_page_window) return;
    switch (message) {
    case WM_COMMAND:
        handle_command(window, LOWORD(wparam), HIWORD(wparam));
        break;
    case WM_RECEIVER_LISTED:
        take_listing(window, lparam);
        break;
    case WM_RECEIVER_PROBED:
        take_probe_answer(window, static_cast<size_t>(wparam), static_cast<CSerial::EPort>(lparam));
        break;
    case WM_RECEIVER_FOUND:
        take_search_answer(window, wparam, lparam);
        break;
    case WM_DESTROY:
        // The threads finish by themselves and post nothing more.
        g_survey.Stop();
        g_scan.Stop();
        g_search.Stop();
        g_searching = false;
        g_receiver_page_window = nullptr;
        break;
    default:
        break;
    }
}

// The page's defaults: nothing remembered, and the receiver followed.
void reset_receiver() {
    forget_receiver();
    set_follow_receiver(true);
    if (HWND page = live_page()) show_remembered(page);
}

constexpr page_definition page = {
    "Receiver",
    // {6CC6E8BC-352B-4FCC-9D0C-5E591729CDE8}
    {0x6cc6e8bc, 0x352b, 0x4fcc, {0x9d, 0x0c, 0x5e, 0x59, 0x17, 0x29, 0xcd, 0xe8}},
    // The kavu page: {D33C78CC-9ECD-41A7-B700-651C22F234DB}
    {0xd33c78cc, 0x9ecd, 0x41a7, {0xb7, 0x00, 0x65, 0x1c, 0x22, 0xf2, 0x34, 0xdb}},
    2,
    IDD_RECEIVER_PAGE,
    nullptr,
    nullptr,
    handle_message,
    reset_receiver,
    nullptr,  // reset_receiver shows the defaults on the page itself
};

}  // namespace

receiver_page::receiver_page() : page_scaffold(page) {}
