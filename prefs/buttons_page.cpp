#include "prefs/buttons_page.h"

#include "host/console.h"
#include "host/host_api.h"
#include "host/menu_commands.h"
#include "module/module.h"
#include "prefs/page_text.h"
#include "prefs/resource.h"
#include "receiver/code_window.h"
#include "receiver/dispatch.h"
#include "receiver/learning.h"
#include "settings/bindings.h"
#include "settings/settings.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

HWND g_buttons_page_window = nullptr;
UINT g_second_press_ms = 4000;

namespace {

constexpr UINT_PTR second_press_timer = 1;
// Counts the wait for the second press down on the page, a second at a time.
constexpr UINT_PTR countdown_timer = 2;
// The eleven as the kavu page's learn buttons name them, by slot of t_ircodes.
constexpr const char* eleven_names[t_ircodes::slot_count] = {
    "Play", "Pause", "Stop", "Next", "Previous", "Next random", "Backward", "Forward",
    "Volume up", "Volume down", "Mute",
};
constexpr const char eleven_group[] = "kavu / ";
// More would make the list useless; a player with this many commands is broken.
constexpr std::size_t max_catalogue = 4096;

// A UTF-16 copy for a control; empty when the text is empty or memory runs out.
struct wide_copy {
    std::unique_ptr<wchar_t[]> text;
    const wchar_t* c_str() const { return text ? text.get() : L""; }
};

wide_copy from_utf8(const char* text, std::size_t length) {
    wide_copy out;
    if (length == 0) return out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return out;
    out.text.reset(new (std::nothrow) wchar_t[static_cast<std::size_t>(n) + 1]);
    if (!out.text) return out;
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), out.text.get(), n);
    out.text[static_cast<std::size_t>(n)] = L'\0';
    return out;
}

page_text code_text(const std::uint8_t* code, std::uint32_t length) {
    page_text out;
    char byte[4];
    for (std::uint32_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", code[i]);
        out += byte;
    }
    return out;
}

// What a binding stands for, without its code.
struct command_choice {
    std::uint8_t kind;
    std::uint8_t slot;
    GUID command;
    page_text path;  // UTF-8, as the player gives it
};

// The commands the page offers, the eleven first, then the player's sorted by path (so that each menu's
// commands stand together). Module-wide: the player's objects are called while it is filled.
page_list<command_choice> g_catalogue;

bool collect_command(void* context, mainmenu_commands& service, t_uint32 index, const GUID& command) {
    static component_text path;
    menu_commands::path_of(service, index, path);
    command_choice choice{t_binding::main_menu, 0, command, page_text(path.get_ptr(), path.get_length())};
    return static_cast<page_list<command_choice>*>(context)->push_back(choice) && g_catalogue.size() < max_catalogue;
}

void build_catalogue() {
    g_catalogue.clear();
    for (unsigned slot = 0; slot < t_ircodes::slot_count; ++slot)
        g_catalogue.push_back({t_binding::eleven, static_cast<std::uint8_t>(slot), GUID{},
                               page_text(eleven_group) + eleven_names[slot]});
    const std::size_t first_menu = g_catalogue.size();
    menu_commands::for_each(collect_command, &g_catalogue);
    g_catalogue.stable_sort_from(first_menu, [](const command_choice& a, const command_choice& b) { return a.path < b.path; });
}

// The path of a binding's command as the player names it now.
page_text path_of_binding(const t_binding& b) {
    if (b.kind == t_binding::eleven) return page_text(eleven_group) + eleven_names[b.slot % t_ircodes::slot_count];
    service_ptr_t<mainmenu_commands> service;
    t_uint32 index = 0;
    char guid[39];
    menu_commands::guid_text(b.command, guid);
    if (!menu_commands::find(b.command, service, index)) return page_text(guid) + " (not in this player)";
    static component_text path;
    menu_commands::path_of(*service.get(), index, path);
    return page_text(path.get_ptr(), path.get_length());
}

bool binding_repeats(const t_binding& b) {
    if (b.kind == t_binding::main_menu) return b.repeats();
    for (const command_rule& rule : command_rules)
        if (rule.slot == b.slot) return !rule.one_shot;
    return false;
}

bool same_command(const t_binding& a, const t_binding& b) {
    if (a.kind != b.kind) return false;
    return a.kind == t_binding::eleven ? a.slot == b.slot : std::memcmp(&a.command, &b.command, sizeof(GUID)) == 0;
}

// The list shows one row per command with all its codes; the record keeps one binding per code. Each
// row is told by its first binding, so rows stand in the order their commands were first bound.
struct binding_rows {
    std::uint8_t first[t_bindings::max_count];
    std::uint32_t count;
};
binding_rows g_rows;

void build_rows() {
    g_rows.count = 0;
    for (std::uint32_t i = 0; i < cfg_bindings.count(); ++i) {
        bool known = false;
        for (std::uint32_t r = 0; r < g_rows.count && !known; ++r) known = same_command(cfg_bindings[g_rows.first[r]], cfg_bindings[i]);
        if (!known) g_rows.first[g_rows.count++] = static_cast<std::uint8_t>(i);
    }
}

// The row that shows binding index; 0 when there is none.
int row_of_binding(std::uint32_t index) {
    build_rows();
    if (index >= cfg_bindings.count()) return 0;
    for (std::uint32_t r = 0; r < g_rows.count; ++r)
        if (same_command(cfg_bindings[g_rows.first[r]], cfg_bindings[index])) return static_cast<int>(r);
    return 0;
}

// Sets the repeating of every code of binding index's command, so that a row repeats as a whole.
void set_command_repeats(std::uint32_t index, bool repeats) {
    if (index >= cfg_bindings.count() || cfg_bindings[index].kind != t_binding::main_menu) return;
    const t_binding model = cfg_bindings[index];
    for (std::uint32_t i = 0; i < cfg_bindings.count(); ++i) {
        if (!same_command(cfg_bindings[i], model)) continue;
        t_binding b = cfg_bindings[i];
        b.flags = repeats ? t_binding::repeats_while_held : 0;
        cfg_bindings.replace(i, b);
    }
}

// Removes every code of binding index's command but index itself.
void remove_other_codes(std::uint32_t index) {
    if (index >= cfg_bindings.count()) return;
    const t_binding model = cfg_bindings[index];
    for (std::uint32_t i = cfg_bindings.count(); i-- > 0;)
        if (i != index && same_command(cfg_bindings[i], model)) {
            cfg_bindings.remove(i);
            if (i < index) --index;
        }
}

// A row's text in a fixed buffer: what does not fit is cut with an ellipsis.
struct row_text {
    static constexpr std::size_t room = 1024;
    wchar_t text[room];
    std::size_t length = 0;

    row_text() { text[0] = 0; }
    void add(const wchar_t* more) {
        while (*more && length + 1 < room) text[length++] = *more++;
        if (*more) text[length - 1] = L'\x2026';
        text[length] = 0;
    }
    void add_utf8(const char* more, std::size_t bytes) {
        if (bytes == 0 || length + 1 >= room) return;
        const int n = MultiByteToWideChar(CP_UTF8, 0, more, static_cast<int>(bytes), text + length,
                                          static_cast<int>(room - 1 - length));
        if (n > 0) {
            length += static_cast<std::size_t>(n);
        } else {
            // Too long for the room left: the part that fits, cut.
            const int whole = MultiByteToWideChar(CP_UTF8, 0, more, static_cast<int>(bytes), nullptr, 0);
            if (whole <= 0) return;
            std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<std::size_t>(whole) + 1]);
            if (!wide) return;
            MultiByteToWideChar(CP_UTF8, 0, more, static_cast<int>(bytes), wide.get(), whole);
            wide[static_cast<std::size_t>(whole)] = 0;
            add(wide.get());
            return;
        }
        text[length] = 0;
    }
    void add_code(const std::uint8_t* code, std::uint32_t bytes) {
        wchar_t hex[4];
        for (std::uint32_t i = 0; i < bytes; ++i) {
            std::swprintf(hex, 4, i ? L" %02X" : L"%02X", code[i]);
            add(hex);
        }
    }
};

// --- learning --------------------------------------------------------------------------------------

enum class learn_phase { idle, first_press, second_press };
struct learning_state {
    learn_phase phase = learn_phase::idle;
    command_choice command;
    bool repeats = false;
    int replacing = -1;  // the binding that Learn again gives a new code; -1 for Add
    int button = 0;      // the button that started it, which cancels it
    std::uint8_t first[t_binding::code_size] = {};
    std::uint32_t last_at = 0;  // the receiver's tick count of the first press's last arrival
    DWORD waiting_since = 0;    // GetTickCount when the wait for the second press began, as the timers count
};
learning_state g_learning;
// What the user ticked in the box beside Add, kept while one of the eleven (which repeat by their own
// rule) is chosen; a new window starts unticked.
bool g_new_repeats = false;
// The command that Add binds: the entry chosen from the list, or the first that holds what was typed
// into it; -1 for none.
int g_choice = -1;

HWND live_page() {
    HWND page = g_buttons_page_window;
    return page && IsWindow(page) ? page : nullptr;
}

void set_status(const page_text& text) {
    if (HWND page = live_page()) SetDlgItemTextW(page, IDC_BINDING_STATUS, from_utf8(text.data(), text.size()).c_str());
}

// Who holds a code already: one of the eleven (by its stored slot) or a binding of another command than
// binding skip's (whose codes Learn again replaces); empty when nobody does.
page_text holder_of(const std::uint8_t* code, int skip) {
    const std::uint32_t length = effective_code_length();
    const t_ircodes& codes = cfg_ircodes;
    for (const command_rule& rule : command_rules)
        if (holds_code(codes.slots[rule.slot]) && std::memcmp(codes.slots[rule.slot], code, length) == 0)
            return page_text(eleven_group) + eleven_names[rule.slot];
    for (std::uint32_t i = 0; i < cfg_bindings.count(); ++i)
        if (!(skip >= 0 && static_cast<std::uint32_t>(skip) < cfg_bindings.count() &&
              same_command(cfg_bindings[i], cfg_bindings[static_cast<std::uint32_t>(skip)])) &&
            std::memcmp(cfg_bindings[i].code, code, length) == 0)
            return path_of_binding(cfg_bindings[i]);
    return page_text();
}

t_binding make_binding(const std::uint8_t* code) {
    t_binding b{};
    std::memcpy(b.code, code, effective_code_length());
    b.kind = g_learning.command.kind;
    b.slot = g_learning.command.slot;
    b.command = g_learning.command.command;
    b.flags = g_learning.command.kind == t_binding::main_menu && g_learning.repeats ? t_binding::repeats_while_held : 0;
    return b;
}

void show_bindings(HWND page, int select);
void refresh_controls(HWND page);

// "Press it again (4 s)", the seconds left of the wait rounded up.
void show_second_press_wait(HWND page) {
    const DWORD waited = GetTickCount() - g_learning.waiting_since;
    const DWORD left = waited < g_second_press_ms ? g_second_press_ms - waited : 0;
    char text[96];
    char hex[3 * t_binding::code_size + 1] = "";
    const std::uint32_t length = effective_code_length();
    for (std::uint32_t j = 0; j < length; ++j)
        std::snprintf(hex + (j ? 3 * j - 1 : 0), 4, j ? " %02X" : "%02X", g_learning.first[j]);
    std::snprintf(text, sizeof text, "Got %s. Press it again (%lu s)", hex, static_cast<unsigned long>((left + 999) / 1000));
    SetDlgItemTextA(page, IDC_BINDING_STATUS, text);
}

LRESULT selected_row(HWND page);

void finish_learning() {
    g_learning.phase = learn_phase::idle;
    end_binding_learning();
    host_log::print("foo_kavu: learning mode off");
    if (HWND page = live_page()) {
        KillTimer(page, second_press_timer);
        KillTimer(page, countdown_timer);
        refresh_controls(page);
    }
}

// Stores the first code, and the second when it differs (a remote that alternates its code). Answers
// what the page says of it. Touches no window: a page being destroyed keeps its first press too.
page_text store_codes(const std::uint8_t* second, int& select) {
    const t_binding first = make_binding(g_learning.first);
    const page_text a = code_text(g_learning.first, effective_code_length());
    if (g_learning.replacing >= 0 && static_cast<std::uint32_t>(g_learning.replacing) < cfg_bindings.count()) {
        // The row's codes are replaced: its first binding keeps the row's place.
        cfg_bindings.replace(static_cast<std::uint32_t>(g_learning.replacing), first);
        remove_other_codes(static_cast<std::uint32_t>(g_learning.replacing));
        for (std::uint32_t i = 0; i < cfg_bindings.count(); ++i)
            if (same_command(cfg_bindings[i], first)) select = static_cast<int>(i);
    } else if (cfg_bindings.add(first)) {
        select = static_cast<int>(cfg_bindings.count()) - 1;
        // A command that has a row takes the new code into it, and the row repeats as Add said.
        set_command_repeats(static_cast<std::uint32_t>(select), first.repeats());
    } else {
        return a + " does not fit (64 buttons at most); nothing was learned";
    }
    host_log::print(("foo_kavu: learned " + a + " for " + g_learning.command.path).c_str());
    if (!second) return "Learned " + a + " for " + g_learning.command.path;
    const page_text b = code_text(second, effective_code_length());
    if (!cfg_bindings.add(make_binding(second)))
        return "Learned " + a + " for " + g_learning.command.path + "; its second code " + b +
               " does not fit (64 buttons at most)";
    host_log::print(("foo_kavu: the button sent " + a + ", then " + b + "; both are kept for " +
                     g_learning.command.path).c_str());
    return "Learned " + a + " and " + b + " (the remote alternates) for " + g_learning.command.path;
}

void keep_codes(const std::uint8_t* second) {
    int select = 0;
    const page_text said = store_codes(second, select);
    finish_learning();
    set_status(said);
    if (HWND page = live_page()) show_bindings(page, row_of_binding(static_cast<std::uint32_t>(select)));
}

void code_learned(const std::uint8_t* code, std::uint32_t length) {
    if (g_learning.phase == learn_phase::idle) return;
    // What arrives shows what learning takes too, though it fires nothing.
    if (HWND page = live_page(); page && code) {
        char text[96];
        char hex[3 * t_binding::code_size + 1] = "";
        for (std::uint32_t j = 0; j < length && j < t_binding::code_size; ++j)
            std::snprintf(hex + (j ? 3 * j - 1 : 0), 4, j ? " %02X" : "%02X", code[j]);
        std::snprintf(text, sizeof text, "Last code received: %s, taken for learning", hex);
        SetDlgItemTextA(page, IDC_BINDING_ARRIVAL, text);
    }
    if (!code) {
        if (g_learning.phase == learn_phase::second_press) {
            keep_codes(nullptr);
        } else {
            finish_learning();
            set_status("The code that arrived is all zeros; nothing was learned");
        }
        return;
    }
    if (g_learning.phase == learn_phase::first_press) {
        const page_text holder = holder_of(code, g_learning.replacing);
        if (!holder.empty()) {
            finish_learning();
            set_status(code_text(code, length) + " is held by " + holder + " already; nothing was learned");
            return;
        }
        std::memcpy(g_learning.first, code, t_binding::code_size);
        g_learning.last_at = g_receiver_seams.tick_count();
        g_learning.phase = learn_phase::second_press;
        start_binding_learning();
        g_learning.waiting_since = GetTickCount();
        if (HWND page = live_page()) {
            show_second_press_wait(page);
            SetTimer(page, second_press_timer, g_second_press_ms, nullptr);
            SetTimer(page, countdown_timer, 1000, nullptr);
        }
        return;
    }
    // The second press. The same code within the command delay of its last arrival is the first press
    // still held (the remote repeats its code every ~110 ms), however long it is held: the page goes on
    // waiting, and the wait for the second press starts again when the button is let go.
    const bool same = std::memcmp(code, g_learning.first, length) == 0;
    const std::uint32_t now = g_receiver_seams.tick_count();
    if (same && now - g_learning.last_at <= command_delay_ms()) {
        g_learning.last_at = now;
        start_binding_learning();
        g_learning.waiting_since = GetTickCount();
        if (HWND page = live_page()) {
            show_second_press_wait(page);
            SetTimer(page, second_press_timer, g_second_press_ms, nullptr);
        }
        return;
    }
    if (same || !holder_of(code, g_learning.replacing).empty()) {
        keep_codes(nullptr);
        return;
    }
    keep_codes(code);
}

void start_learning(HWND page, int button) {
    if (!cfg_enabled) {
        set_status("Tick Enabled on the kavu page first: learning needs the receiver on");
        return;
    }
    if (g_learning_target != 0) {
        set_status("The kavu page is learning a button; finish that first");
        return;
    }
    if (button == IDC_BINDING_ADD) {
        const int chosen = g_choice;
        if (chosen < 0 || static_cast<std::size_t>(chosen) >= g_catalogue.size()) {
            set_status("Choose a command first");
            return;
        }
        if (cfg_bindings.count() >= t_bindings::max_count) {
            set_status("64 buttons at most; remove one first");
            return;
        }
        g_learning.command = g_catalogue[static_cast<std::size_t>(chosen)];
        g_learning.replacing = -1;
        g_learning.repeats = g_new_repeats;
    } else {
        const LRESULT row = selected_row(page);
        if (row == LB_ERR) return;
        const std::uint32_t index = g_rows.first[row];
        const t_binding& b = cfg_bindings[index];
        g_learning.command = {b.kind, b.slot, b.command, path_of_binding(b)};
        g_learning.replacing = static_cast<int>(index);
        g_learning.repeats = b.repeats();
    }
    g_learning.button = button;
    g_learning.phase = learn_phase::first_press;
    host_log::print(("foo_kavu: learning a button for " + g_learning.command.path + "...").c_str());
    start_binding_learning();
    set_status("Press the remote's button for " + g_learning.command.path);
    refresh_controls(page);
}

void cancel_learning() {
    if (g_learning.phase == learn_phase::idle) return;
    if (g_learning.phase == learn_phase::second_press) {
        keep_codes(nullptr);
        return;
    }
    finish_learning();
    set_status("Learning cancelled; nothing was learned");
}

// --- what arrives ----------------------------------------------------------------------------------

void code_arrived(const std::uint8_t* code, std::uint32_t length, const command_rule* rule, const t_binding* binding) {
    HWND page = live_page();
    if (!page) return;
    page_text fires = "no command";
    if (rule) fires = page_text(eleven_group) + eleven_names[rule->slot];
    else if (binding) fires = path_of_binding(*binding);
    else if (is_held_press(code, g_receiver_seams.tick_count())) fires = "nothing (the button is still held)";
    else if (g_receiver_seams.tick_count() - g_last_command_time <= command_delay_ms()) fires = "nothing (within the command delay)";
    const page_text text = "Last code received: " + code_text(code, length) + "\r\nIt fires: " + fires;
    SetDlgItemTextW(page, IDC_BINDING_ARRIVAL, from_utf8(text.data(), text.size()).c_str());
}

// --- the dialog ------------------------------------------------------------------------------------

// The list's columns; the last tells what keeps a row's codes from firing.
enum binding_column { code_column, command_column, repeats_column, note_column, column_count };
constexpr const wchar_t* column_names[column_count] = {L"Codes", L"Command", L"Repeats", L"Note"};

// The texts of row r's columns. A code that one of the eleven holds never reaches the binding: the
// eleven are compared first.
void row_columns(std::uint32_t r, row_text (&columns)[column_count]) {
    const t_binding& head = cfg_bindings[g_rows.first[r]];
    const std::uint32_t length = effective_code_length();
    const t_ircodes& eleven = cfg_ircodes;
    std::uint32_t codes = 0, repeating = 0, shadowed = 0;
    for (std::uint32_t i = g_rows.first[r]; i < cfg_bindings.count(); ++i) {
        const t_binding& b = cfg_bindings[i];
        if (!same_command(b, head)) continue;
        if (codes++) columns[code_column].add(L", ");
        columns[code_column].add_code(b.code, length);
        if (binding_repeats(b)) ++repeating;
        for (const command_rule& rule : command_rules) {
            if (!holds_code(eleven.slots[rule.slot]) || std::memcmp(eleven.slots[rule.slot], b.code, length) != 0) continue;
            // A binding of that very command fires it all the same.
            if (b.kind == t_binding::eleven && b.slot == rule.slot) break;
            if (shadowed++) columns[note_column].add(L"; ");
            columns[note_column].add_code(b.code, length);
            columns[note_column].add(L" never fires: kavu / ");
            columns[note_column].add_utf8(eleven_names[rule.slot], std::strlen(eleven_names[rule.slot]));
            columns[note_column].add(L" holds it");
            break;
        }
    }
    const page_text path = path_of_binding(head);
    columns[command_column].add_utf8(path.data(), path.size());
    // A record from before rows may hold codes of one command that repeat apart.
    if (repeating) columns[repeats_column].add(repeating == codes ? L"repeats" : L"repeats (not every code)");
}

// Each column as wide as its widest text or its heading, so that nothing is cut; the list scrolls.
void fit_columns(HWND list) {
    for (int c = 0; c < column_count; ++c) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), LVSCW_AUTOSIZE);
        const LRESULT by_text = SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0);
        const LRESULT by_heading = SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(column_names[c])) + 16;
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), std::max(by_text, by_heading));
    }
}

void show_bindings(HWND page, int select) {
    HWND list = GetDlgItem(page, IDC_BINDINGS);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    build_rows();
    for (std::uint32_t r = 0; r < g_rows.count; ++r) {
        row_text columns[column_count];
        row_columns(r, columns);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(r);
        item.pszText = columns[code_column].text;
        const LRESULT at = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (at < 0) continue;
        for (int c = command_column; c < column_count; ++c) {
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = columns[c].text;
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
        }
    }
    fit_columns(list);
    if (select >= static_cast<int>(g_rows.count)) select = static_cast<int>(g_rows.count) - 1;
    if (select >= 0) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(select), reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(select), FALSE);
    }
    refresh_controls(page);
}

// The whole row in its tip, for what a column cuts (a name longer than the list can show).
void row_tip(NMLVGETINFOTIPW& tip) {
    if (!tip.pszText || tip.cchTextMax <= 0 || tip.iItem < 0 || static_cast<std::uint32_t>(tip.iItem) >= g_rows.count ||
        g_rows.first[tip.iItem] >= cfg_bindings.count())
        return;
    row_text columns[column_count];
    row_columns(static_cast<std::uint32_t>(tip.iItem), columns);
    row_text whole;
    whole.add(columns[command_column].text);
    whole.add(L"\r\n");
    whole.add(columns[code_column].text);
    for (int c = repeats_column; c < column_count; ++c) {
        if (!columns[c].length) continue;
        whole.add(L"\r\n");
        whole.add(columns[c].text);
    }
    const std::size_t n = std::min(whole.length, static_cast<std::size_t>(tip.cchTextMax) - 1);
    std::memcpy(tip.pszText, whole.text, n * sizeof(wchar_t));
    tip.pszText[n] = 0;
}

// The selected row, LB_ERR for none; its first binding is g_rows.first[row].
LRESULT selected_row(HWND page) {
    const LRESULT row = SendDlgItemMessageW(page, IDC_BINDINGS, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    return row >= 0 && static_cast<std::uint32_t>(row) < g_rows.count && g_rows.first[row] < cfg_bindings.count()
               ? row : LB_ERR;
}

void refresh_controls(HWND page) {
    const bool learning = g_learning.phase != learn_phase::idle;
    const LRESULT row = selected_row(page);
    const bool menu_row = row != LB_ERR && cfg_bindings[g_rows.first[row]].kind == t_binding::main_menu;
    EnableWindow(GetDlgItem(page, IDC_BINDINGS), !learning);
    EnableWindow(GetDlgItem(page, IDC_BINDING_COMMAND), !learning);
    EnableWindow(GetDlgItem(page, IDC_BINDING_REMOVE), !learning && row != LB_ERR);
    EnableWindow(GetDlgItem(page, IDC_BINDING_RELEARN), (!learning && row != LB_ERR) || g_learning.button == IDC_BINDING_RELEARN);
    EnableWindow(GetDlgItem(page, IDC_BINDING_ADD), !learning || g_learning.button == IDC_BINDING_ADD);
    // The box under the list is the selected row's; the one beside Add is the next binding's. One of
    // the eleven repeats as its command does, so both only show that.
    EnableWindow(GetDlgItem(page, IDC_BINDING_REPEATS), !learning && menu_row);
    CheckDlgButton(page, IDC_BINDING_REPEATS,
                   row != LB_ERR && binding_repeats(cfg_bindings[g_rows.first[row]]) ? BST_CHECKED : BST_UNCHECKED);
    const int chosen = g_choice;
    const command_choice* next = chosen >= 0 && static_cast<std::size_t>(chosen) < g_catalogue.size()
                                     ? &g_catalogue[static_cast<std::size_t>(chosen)] : nullptr;
    const bool next_is_eleven = next && next->kind == t_binding::eleven;
    EnableWindow(GetDlgItem(page, IDC_BINDING_NEW_REPEATS), !learning && !next_is_eleven);
    t_binding shown{};
    if (next_is_eleven) shown.slot = next->slot;
    CheckDlgButton(page, IDC_BINDING_NEW_REPEATS, (next_is_eleven ? binding_repeats(shown) : g_new_repeats) ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(page, IDC_BINDING_ADD, learning && g_learning.button == IDC_BINDING_ADD ? L"Cancel" : L"&Add");
    SetDlgItemTextW(page, IDC_BINDING_RELEARN, learning && g_learning.button == IDC_BINDING_RELEARN ? L"Cancel" : L"&Learn again");
}

// The command list opens as wide as its widest name, up to the screen's width, so that a long path
// (a component's menu inside menus) is not cut at the field's width.
void fit_dropped_list(HWND commands) {
    HDC dc = GetDC(commands);
    if (!dc) return;
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(commands, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    for (const command_choice& c : g_catalogue) {
        row_text name;
        name.add_utf8(c.path.data(), c.path.size());
        SIZE extent{};
        if (GetTextExtentPoint32W(dc, name.text, static_cast<int>(name.length), &extent)) widest = std::max(widest, extent.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(commands, dc);
    const LONG room = GetSystemMetrics(SM_CXSCREEN);
    const LONG wanted = widest + GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE) + 8;
    SendMessageW(commands, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(room > 0 ? std::min(wanted, room) : wanted), 0);
}

void fill_page(HWND page) {
    HWND list = GetDlgItem(page, IDC_BINDINGS);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP,
                 LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    for (int c = 0; c < column_count; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t*>(column_names[c]);
        column.iSubItem = c;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    build_catalogue();
    HWND commands = GetDlgItem(page, IDC_BINDING_COMMAND);
    for (const command_choice& c : g_catalogue)
        SendMessageW(commands, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(from_utf8(c.path.data(), c.path.size()).c_str()));
    fit_dropped_list(commands);
    SetDlgItemTextW(page, IDC_BINDING_ARRIVAL, L"Last code received: none yet");
    g_new_repeats = false;
    g_choice = -1;
    show_bindings(page, 0);
}

// The first command whose path holds the typed text, whatever its case, becomes the one Add binds; the
// status names it, so the user sees what a press of Add would learn for.
void find_typed_command(HWND page) {
    wchar_t typed[256] = L"";
    const int typed_length = GetDlgItemTextW(page, IDC_BINDING_COMMAND, typed, 256);
    g_choice = -1;
    if (typed_length <= 0) {
        set_status("");
        return;
    }
    CharLowerBuffW(typed, static_cast<DWORD>(typed_length));
    for (std::size_t i = 0; i < g_catalogue.size() && g_choice < 0; ++i) {
        row_text path;
        path.add_utf8(g_catalogue[i].path.data(), g_catalogue[i].path.size());
        CharLowerBuffW(path.text, static_cast<DWORD>(path.length));
        if (std::wcsstr(path.text, typed)) g_choice = static_cast<int>(i);
    }
    if (g_choice < 0) {
        SetDlgItemTextW(page, IDC_BINDING_STATUS, L"No command holds what is typed");
        return;
    }
    row_text said;
    said.add(L"Add learns a button for ");
    said.add_utf8(g_catalogue[static_cast<std::size_t>(g_choice)].path.data(), g_catalogue[static_cast<std::size_t>(g_choice)].path.size());
    SetDlgItemTextW(page, IDC_BINDING_STATUS, said.text);
}

void handle_command(HWND page, int id, WORD code) {
    switch (id) {
    case IDC_BINDING_COMMAND:
        if (code == CBN_SELCHANGE) {
            const LRESULT chosen = SendDlgItemMessageW(page, IDC_BINDING_COMMAND, CB_GETCURSEL, 0, 0);
            g_choice = chosen == CB_ERR ? -1 : static_cast<int>(chosen);
            refresh_controls(page);
        } else if (code == CBN_EDITCHANGE) {
            find_typed_command(page);
            refresh_controls(page);
        }
        break;
    case IDC_BINDING_NEW_REPEATS:
        if (IsWindowEnabled(GetDlgItem(page, IDC_BINDING_NEW_REPEATS)))
            g_new_repeats = IsDlgButtonChecked(page, IDC_BINDING_NEW_REPEATS) == BST_CHECKED;
        break;
    case IDC_BINDING_ADD:
    case IDC_BINDING_RELEARN:
        if (g_learning.phase != learn_phase::idle) cancel_learning();
        else start_learning(page, id);
        break;
    case IDC_BINDING_REMOVE: {
        const LRESULT row = selected_row(page);
        if (row == LB_ERR) break;
        const std::uint32_t index = g_rows.first[row];
        const page_text gone = path_of_binding(cfg_bindings[index]);
        remove_other_codes(index);
        cfg_bindings.remove(index);
        set_status("Removed a button for " + gone);
        show_bindings(page, static_cast<int>(row));
        break;
    }
    case IDC_BINDING_REPEATS: {
        const LRESULT row = selected_row(page);
        if (row == LB_ERR) break;
        set_command_repeats(g_rows.first[row], IsDlgButtonChecked(page, IDC_BINDING_REPEATS) == BST_CHECKED);
        show_bindings(page, static_cast<int>(row));
        break;
    }
    default:
        break;
    }
}

void handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        g_buttons_page_window = window;
        g_binding_learning.code_learned = code_learned;
        g_code_arrived = code_arrived;
        fill_page(window);
        break;
    case WM_COMMAND:
        handle_command(window, LOWORD(wparam), HIWORD(wparam));
        break;
    case WM_NOTIFY: {
        NMHDR* header = reinterpret_cast<NMHDR*>(lparam);
        if (!header || header->idFrom != IDC_BINDINGS) break;
        if (header->code == LVN_ITEMCHANGED) {
            const NMLISTVIEW* change = reinterpret_cast<NMLISTVIEW*>(lparam);
            if ((change->uChanged & LVIF_STATE) && ((change->uOldState ^ change->uNewState) & LVIS_SELECTED))
                refresh_controls(window);
        } else if (header->code == LVN_GETINFOTIPW) {
            row_tip(*reinterpret_cast<NMLVGETINFOTIPW*>(lparam));
        }
        break;
    }
    case WM_TIMER:
        // No second press: the one code is kept.
        if (wparam == second_press_timer && g_learning.phase == learn_phase::second_press) keep_codes(nullptr);
        if (wparam == countdown_timer && g_learning.phase == learn_phase::second_press) show_second_press_wait(window);
        break;
    case WM_DESTROY: {
        if (window == g_buttons_page_window) {
            if (g_learning.phase != learn_phase::idle) {
                // The first press of a button is kept, as a missing second press keeps it.
                int select = 0;
                if (g_learning.phase == learn_phase::second_press) store_codes(nullptr, select);
                g_learning.phase = learn_phase::idle;
                end_binding_learning();
                host_log::print("foo_kavu: learning mode off");
            }
            g_buttons_page_window = nullptr;
            g_binding_learning = no_binding_learning;
            g_code_arrived = nullptr;
            g_catalogue.clear();
        }
        break;
    }
    default:
        break;
    }
}

// The list view's class; the player has it already, a bare host may not.
void register_list_view() {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
}

void reset_bindings() {
    if (g_learning.phase != learn_phase::idle) {
        g_learning.phase = learn_phase::idle;
        end_binding_learning();
        host_log::print("foo_kavu: learning mode off");
        if (HWND page = live_page()) {
            KillTimer(page, second_press_timer);
            KillTimer(page, countdown_timer);
            refresh_controls(page);
        }
    }
    cfg_bindings.clear();
    if (HWND page = live_page()) {
        set_status("");
        show_bindings(page, 0);
    }
}

constexpr page_definition page = {
    "Buttons",
    // {ED0BA627-05F5-44D9-A399-F2AD07624C00}
    {0xed0ba627, 0x05f5, 0x44d9, {0xa3, 0x99, 0xf2, 0xad, 0x07, 0x62, 0x4c, 0x00}},
    // The kavu page: {D33C78CC-9ECD-41A7-B700-651C22F234DB}
    {0xd33c78cc, 0x9ecd, 0x41a7, {0xb7, 0x00, 0x65, 0x1c, 0x22, 0xf2, 0x34, 0xdb}},
    1,
    IDD_BUTTONS_PAGE,
    register_list_view,
    nullptr,
    handle_message,
    reset_bindings,
    nullptr,  // reset_bindings shows the empty list on the page itself
};

}  // namespace

void report_binding_taken_over(const std::uint8_t* code, unsigned slot) {
    const std::uint32_t length = effective_code_length();
    for (std::uint32_t i = 0; i < cfg_bindings.count(); ++i) {
        const t_binding& b = cfg_bindings[i];
        // A binding of the same command goes on doing what it did.
        if (std::memcmp(b.code, code, length) != 0 || (b.kind == t_binding::eleven && b.slot == slot)) continue;
        char hex[3 * t_binding::code_size + 1] = "";
        for (std::uint32_t j = 0; j < length; ++j) std::snprintf(hex + (j ? 3 * j - 1 : 0), 4, j ? " %02X" : "%02X", code[j]);
        char line[768];
        std::snprintf(line, sizeof line, "foo_kavu: %s is bound to %s; that binding no longer fires", hex,
                      path_of_binding(b).c_str());
        host_log::print(line);
        return;
    }
}

buttons_page::buttons_page() : page_scaffold(page) {}
