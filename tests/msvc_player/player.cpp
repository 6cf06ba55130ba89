#include "player.h"

#include "report.h"

// --- consoles and playback controls ----------------------------------------------------------------

bool stand_in_console::service_query(service_ptr&, const GUID&) { return false; }

// A null text is reported and leaves the kept lines, the counters and the pending action as they
// were.
void stand_in_console::print(const char* text, t_size length) {
    if (!text) {
        fail("the component passed a null text to console print");
        return;
    }
    if (length != whole_text) ++counted_lengths;
    const size_t n = length == whole_text ? strlen(text) : length;
    // The separator goes before each line but the first, so "a" and "b" are kept as "a\nb" with no
    // newline at the end. Testing the count, not the buffer, keeps an empty first line distinct.
    if (line_count_ > 0) lines_.append_byte('\n');
    lines_.append(text, n);
    ++line_count_;
    // The action is cleared before it runs: it may cause another print without being entered
    // again, and it may set a new action for the next line.
    if (void (*run)(void*) = action) {
        action = nullptr;
        run(context);
    }
}

// Compares whole lines, not parts of them: "IR" does not match a kept line "IR on".
bool stand_in_console::has_line(const char* line) {
    const char* all = lines();
    const size_t n = strlen(line);
    for (const char* at = all; *at;) {
        const char* end = at;
        while (*end && *end != '\n') ++end;
        if (static_cast<size_t>(end - at) == n && strncmp(at, line, n) == 0) return true;
        at = *end ? end + 1 : end;
    }
    return false;
}

const char* stand_in_console::last_line() {
    const char* all = lines();
    const char* last = all;
    for (const char* at = all; *at; ++at)
        if (*at == '\n') last = at + 1;
    return last;
}

bool stand_in_playback::service_query(service_ptr&, const GUID&) { return false; }

// Counted apart, so that polling the state does not use up places among the recorded calls.
bool stand_in_playback::is_paused() {
    ++is_paused_count;
    return paused;
}

// The count goes on after the array is full: 20 calls give a call_count of 20 with only the first
// 16 stored. Bound an index by max_calls as well as by call_count.
void stand_in_playback::record(const call& c) {
    if (call_count < max_calls) calls[call_count] = c;
    ++call_count;
}

void stand_in_playback::placeholder(int position) {
    fail("the component called playback control position %d, which it must not use", position);
    record({op_placeholder, position, false, 0});
}

// --- 2.x's dark mode -------------------------------------------------------------------------------

void stand_in_dark_mode_obj::addCtrlAuto(HWND) { ++ctrl_auto_calls; }
void stand_in_dark_mode_obj::addDialog(HWND dialog) {
    ++dialog_calls;
    last_dialog = dialog;
}
void stand_in_dark_mode_obj::addControls(HWND parent) {
    ++controls_calls;
    last_controls_parent = parent;
}
void stand_in_dark_mode_obj::setDarkMode(bool) { ++set_dark_calls; }

service_ref<core_dark_mode_obj> stand_in_dark_mode::create(bool) {
    ++create_calls;
    return auto_gives_null ? service_ref<core_dark_mode_obj>() : service_ref<core_dark_mode_obj>(&object);
}

service_ref<core_dark_mode_obj> stand_in_dark_mode::createAuto() {
    ++auto_calls;
    return auto_gives_null ? service_ref<core_dark_mode_obj>() : service_ref<core_dark_mode_obj>(&object);
}

// --- the host API ----------------------------------------------------------------------------------

service_class_ref stand_in_host::service_enum_find_class(const GUID& guid) {
    // The class numbers are opaque to the component: small values that are no pointer.
    class_number c = class_other;
    if (guid == guids::console) c = class_console;
    if (guid == guids::playback_control) c = class_playback;
    if (guid == guids::core_dark_mode) c = class_dark_mode;
    if (guid == guids::mainmenu_commands) c = class_menu_commands;
    if (guid == guids::mainmenu_group) c = class_menu_group;
    return reinterpret_cast<service_class_ref>(static_cast<ULONG_PTR>(c));
}

service_base* stand_in_host::instance(class_number c, t_size index) {
    if (index >= static_cast<t_size>(max_instances)) return nullptr;
    if (c == class_console && index < static_cast<t_size>(console_count)) return &consoles[index];
    if (c == class_playback && index < static_cast<t_size>(playback_count)) return &playbacks[index];
    if (c == class_dark_mode && index == 0 && dark_mode_offered) return &dark_mode;
    if (c == class_menu_commands && index == 0 && menu_offered) return &menu_commands;
    if (c == class_menu_group && index < 2 && menu_offered) return &menu_groups[index];
    return nullptr;
}

// When there is no such instance, out keeps what it held and no count changes.
bool stand_in_host::service_enum_create(service_ptr& out, service_class_ref c, t_size index) {
    service_base* found = instance(static_cast<class_number>(reinterpret_cast<ULONG_PTR>(c)), index);
    if (!found) return false;
    // The SDK's rule for filling a reference: add one to the new service, then release the old.
    found->service_add_ref();
    // The old pointer has to be read before set_raw overwrites it. With the add first, a reference
    // refilled with the service it already holds goes from 2 to 3 and back, and never touches
    // zero.
    service_base* old = out.get();
    out.set_raw(found);
    if (old) old->service_release();
    return true;
}

t_size stand_in_host::service_enum_get_count(service_class_ref c) {
    const class_number number = static_cast<class_number>(reinterpret_cast<ULONG_PTR>(c));
    if (number == class_console) return static_cast<t_size>(console_count);
    if (number == class_playback) return static_cast<t_size>(playback_count);
    if (number == class_dark_mode) return dark_mode_offered ? 1 : 0;
    if (number == class_menu_commands) return menu_offered ? 1 : 0;
    if (number == class_menu_group) return menu_offered ? 2 : 0;
    return 0;
}

bool stand_in_host::references_balanced() {
    bool ok = true;
    for (int i = 0; i < max_instances; ++i) {
        if (consoles[i].refs.count() != 1)
            ok = fail("console %d holds %d references after the component is done (expected 1: the stand-in's own)",
                      i, consoles[i].refs.count());
        if (playbacks[i].refs.count() != 1)
            ok = fail("playback control %d holds %d references after the component is done (expected 1)", i,
                      playbacks[i].refs.count());
    }
    if (dark_mode.refs.count() != 1)
        ok = fail("the dark mode service holds %d references after the component is done (expected 1)",
                  dark_mode.refs.count());
    if (menu_commands.refs.count() != 1)
        ok = fail("the main-menu commands hold %d references after the component is done (expected 1)",
                  menu_commands.refs.count());
    for (int i = 0; i < 2; ++i)
        if (menu_groups[i].refs.count() != 1)
            ok = fail("main-menu group %d holds %d references after the component is done (expected 1)", i,
                      menu_groups[i].refs.count());
    if (dark_mode.object.refs.count() != 1)
        ok = fail("the dark mode object holds %d references after the component is done (expected 1)",
                  dark_mode.object.refs.count());
    return ok;
}

// --- the text object -------------------------------------------------------------------------------

void stand_in_text::add_string(const char*, t_size) {
    ++wrong_calls;
    fail("the component called the text object's add_string (position 0); it must use set_string (position 2)");
}

// Returns an empty text instead of null, so that the caller can go on after the failure is
// counted.
const char* stand_in_text::get_ptr() const {
    ++wrong_calls;
    fail("the component called the text object's get_ptr (position 1); it must use set_string (position 2)");
    return "";
}

// last_length keeps the length as passed, not the number of bytes copied: "abc" with (t_size)-1
// stores 3 bytes but records the huge value. A null text counts as a call and leaves the text
// empty.
void stand_in_text::set_string(const char* text, t_size length) {
    ++set_calls;
    last_length = length;
    text_.clear();
    if (!text) return;
    // The SDK's rule: at most length bytes, ending early at a NUL; (t_size)-1 is the whole text.
    size_t n = 0;
    while (n < length && text[n] != '\0') ++n;
    text_.append(text, n);
}

void stand_in_text::truncate(t_size) {
    ++wrong_calls;
    fail("the component called the text object's truncate (position 3); it must use set_string (position 2)");
}

t_size stand_in_text::get_length() const {
    ++wrong_calls;
    fail("the component called the text object's get_length (position 4); it must use set_string (position 2)");
    return 0;
}

char* stand_in_text::lock_buffer(t_size) {
    ++wrong_calls;
    fail("the component called the text object's lock_buffer (position 5); it must use set_string (position 2)");
    return nullptr;
}

void stand_in_text::unlock_buffer() {
    ++wrong_calls;
    fail("the component called the text object's unlock_buffer (position 6); it must use set_string (position 2)");
}

// --- the main menu ---------------------------------------------------------------------------------

namespace {
bool expect_component_text(stand_in_menu_commands& m, const char* operation, string_base& text, const char* expected) {
    const char* got = text.get_ptr();
    const t_size length = text.get_length();
    if (got && strcmp(got, expected) == 0 && length == strlen(expected)) return true;
    ++m.text_faults;
    return fail("the component's text object after %s: expected \"%s\" (%u bytes), got \"%s\" (%u bytes)", operation,
                expected, static_cast<unsigned>(strlen(expected)), got ? got : "(null)", static_cast<unsigned>(length));
}
}  // namespace

bool stand_in_menu_commands::service_query(service_ptr& out, const GUID& guid) {
    if (guid != guids::mainmenu_commands) return false;
    service_add_ref();
    service_base* old = out.get();
    out.set_raw(this);
    if (old) old->service_release();
    return true;
}

GUID stand_in_menu_commands::get_command(t_uint32 index) {
    return index == 0 ? guids::command_stop : index == 1 ? guids::command_play_or_pause : GUID{};
}

void stand_in_menu_commands::get_name(t_uint32 index, string_base& out) {
    ++name_calls;
    const char* name = index == 0 ? "Stop" : "Play or pause";
    // Every operation of the text object, as players use them, each checked; the name is what stays.
    out.set_string("Play or pause, and more", whole_text);
    expect_component_text(*this, "set_string with the whole length", out, "Play or pause, and more");
    out.set_string("Play or pause, and more", 4);
    expect_component_text(*this, "set_string with a length", out, "Play");
    out.add_string(" or pause!!", 9);
    expect_component_text(*this, "add_string with a length", out, "Play or pause");
    out.add_string("", whole_text);
    out.truncate(4);
    expect_component_text(*this, "truncate", out, "Play");
    char* buffer = out.lock_buffer(strlen(name));
    if (!buffer) {
        ++text_faults;
        fail("lock_buffer(%u) gave no buffer", static_cast<unsigned>(strlen(name)));
        out.set_string(name, whole_text);
        return;
    }
    memcpy(buffer, name, strlen(name));
    buffer[strlen(name)] = '\0';
    out.unlock_buffer();
    expect_component_text(*this, "lock_buffer and unlock_buffer", out, name);
}

bool stand_in_menu_commands::get_display(t_uint32 index, string_base& text, t_uint32& flags) {
    flags = 0;
    text.set_string(index == 0 ? "Stop" : "Play or pause", whole_text);
    return true;
}

void stand_in_menu_commands::execute(t_uint32 index, service_ref<service_base> callback) {
    if (callback.get()) ++non_null_callbacks;
    if (index < 2) ++executed[index];
}

bool stand_in_menu_group::service_query(service_ptr& out, const GUID& guid) {
    if (guid != guids::mainmenu_group && !(name_ && guid == guids::mainmenu_group_popup)) return false;
    service_add_ref();
    service_base* old = out.get();
    out.set_raw(this);
    if (old) old->service_release();
    return true;
}

// --- streams ---------------------------------------------------------------------------------------

bool stand_in_abort::is_aborting() const {
    ++queries;
    // The current query is already counted: with after_ at 2 the first two answer false and the
    // third true, and with 0 the first one is true.
    return after_ >= 0 && queries > after_;
}

void stand_in_writer::write(const void* buffer, t_size bytes, abort_callback& abort) {
    // Both tests come before the append, so a refused write leaves nothing in written. A write
    // stopped by its size does not ask the abort signal, which keeps that signal's query count
    // unchanged.
    if ((throw_at_bytes != 0 && bytes >= throw_at_bytes) || (checks_abort && abort.is_aborting())) {
        ++thrown;
        throw exception_aborted();
    }
    written.append(buffer, bytes);
}

void stand_in_reader::abort_when_past(size_t bytes) {
    // Ending exactly at the limit is allowed: with throw_after 20 and position 16, 4 bytes pass
    // and 5 throw. Callers test before moving at_, so the position stays put on a throw.
    if (throw_after != never && at_ + bytes > throw_after) {
        ++thrown;
        throw exception_aborted();
    }
}

// The limit is tested against the bytes that can be delivered, not those requested. At the end of
// the data the read returns 0.
t_size stand_in_reader::read(void* buffer, t_size bytes, abort_callback&) {
    abort_when_past(bytes < left() ? bytes : left());
    const size_t n = bytes < left() ? bytes : left();
    memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
}

void stand_in_reader::read_object(void* buffer, t_size bytes, abort_callback& abort) {
    // Truncation is tested before the abort limit and wins when both apply. Past this test read()
    // delivers the full count, so its result needs no look.
    if (bytes > left()) {
        ++thrown;
        throw exception_io_data_truncation();
    }
    read(buffer, bytes, abort);
}

t_uint64 stand_in_reader::skip(t_uint64 bytes, abort_callback&) {
    // The comparison is made in 64 bits before the cast. Otherwise a 32-bit size_t would turn
    // 0x100000004 into 4.
    const size_t n = bytes < left() ? static_cast<size_t>(bytes) : left();
    abort_when_past(n);
    at_ += n;
    return n;
}

void stand_in_reader::skip_object(t_uint64 bytes, abort_callback& abort) {
    if (bytes > left()) {
        ++thrown;
        throw exception_io_data_truncation();
    }
    skip(bytes, abort);
}

// --- the component ---------------------------------------------------------------------------------

component::component(const char* dll_path, stand_in_host& host) {
    // A step that fails leaves the later members null. A library without a usable entry still has
    // module_ set, so the destructor unloads it.
    module_ = LoadLibraryA(dll_path);
    if (!module_) return;
    // path_ starts zeroed and its last byte is held back, so it is terminated even when the path
    // is cut.
    GetModuleFileNameA(module_, path_, sizeof path_ - 1);
    const auto get_interface =
        reinterpret_cast<foobar2000_get_interface_t>(GetProcAddress(module_, "foobar2000_get_interface"));
    if (get_interface) entry_ = get_interface(&host, module_);
}

namespace {

struct message_window_search {
    HWND root;
    const wchar_t* class_name;
    const wchar_t* title;
    HWND* out;
    unsigned capacity;
    unsigned count;
};

BOOL WINAPI match_message_window(HWND w, LPARAM parameter) {
    message_window_search& s = *reinterpret_cast<message_window_search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process != GetCurrentProcessId() || GetAncestor(w, GA_PARENT) != s.root) return 1;
    wchar_t name[64] = L"", text[64] = L"";
    if (s.class_name && (!GetClassNameW(w, name, 64) || lstrcmpiW(name, s.class_name) != 0)) return 1;
    if (s.title) InternalGetWindowText(w, text, 64);
    if (s.title && lstrcmpW(text, s.title) != 0) return 1;
    if (s.count < s.capacity) s.out[s.count] = w;
    ++s.count;
    return 1;
}

// The parent of every message-only window, found through a message-only window of our own.
HWND message_root() {
    static HWND root = nullptr;
    if (!root) {
        const HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (probe) {
            root = GetAncestor(probe, GA_PARENT);
            DestroyWindow(probe);
        }
    }
    return root;
}

}  // namespace

unsigned own_message_windows(const wchar_t* class_name, const wchar_t* title, HWND* out, unsigned capacity) {
    message_window_search s{message_root(), class_name, title, out, capacity, 0};
    if (s.root) EnumChildWindows(s.root, match_message_window, reinterpret_cast<LPARAM>(&s));
    return s.count;
}

HWND own_receiver_window() {
    // Message-only windows of every process are found, and other checks run at the same time.
    HWND found = nullptr;
    return own_message_windows(L"kavuwndclass", L"kavuwnd", &found, 1) ? found : nullptr;
}

component::~component() {
    if (!module_) return;
    // The receiver window and its class outlive the quit, as in the player; the library's own
    // procedure must not be called once the library is gone.
    while (HWND window = own_receiver_window()) {
        // DestroyWindow works only on the thread that created the window. Without the break, a
        // refusal would find the same window again forever.
        if (!DestroyWindow(window)) break;
    }
    // A class can be unregistered only when no window of it is left, hence after the loop.
    UnregisterClassW(L"kavuwndclass", module_);
    FreeLibrary(module_);
    // The window gives its reference back from a thread of the library's own, just after it is
    // gone: the next load must find the library unloaded, to start from its load-time state.
    const DWORD start = GetTickCount();
    while (GetModuleHandleA(path_) != nullptr && GetTickCount() - start < 5000) Sleep(1);
}

// Walks the entry's linked list and returns the first factory whose GUID has the same value;
// factories without a GUID are passed over.
service_factory_base* component::factory(const GUID& class_guid) const {
    if (!entry_) return nullptr;
    for (service_factory_base* f = entry_->get_service_list(); f; f = f->next)
        if (f->class_guid && *f->class_guid == class_guid) return f;
    return nullptr;
}

service_base* component::service(const GUID& class_guid) const {
    service_factory_base* f = factory(class_guid);
    if (!f) return nullptr;
    service_ptr handed;
    f->instance_create(handed);
    service_base* s = handed.get();
    handed.set_raw(nullptr);  // a static object: its reference counts nothing
    return s;
}

// The pointer stays usable after the reset only because the page is static. The cast is unchecked,
// so interface_guid must name preferences_page or an interface derived from it.
preferences_page* component::page_as(const GUID& interface_guid) const {
    preferences_page* p = page();
    if (!p) return nullptr;
    service_ptr answer;
    if (!p->service_query(answer, interface_guid)) return nullptr;
    service_base* got = answer.get();
    answer.reset();
    return static_cast<preferences_page*>(got);
}

// Needs a loaded entry, so call it after require_loaded has succeeded. The name is the part of
// path_ after the last separator, or all of path_ without one.
void component::set_library_path() {
    const char* name = path_;
    for (const char* at = path_; *at; ++at)
        if (*at == '\\' || *at == '/') name = at + 1;
    entry_->set_library_path(path_, name);
}

// Call it right after constructing the component: the error number is the thread's last one, and
// another system call in between may replace it.
bool require_loaded(const component& c, const char* dll_path) {
    if (!c.module()) return fail("cannot load %s (error %lu)", dll_path, GetLastError());
    if (!c.loaded()) return fail("%s has no export foobar2000_get_interface, or it returned null", dll_path);
    return true;
}

// --- windows and messages --------------------------------------------------------------------------

namespace {
constexpr wchar_t parent_class[] = L"msvc_player_parent";

// Shared by all parent windows, because the window procedure is given no object. Only one child is
// watched at a time.
HWND g_watched_child = nullptr;
int g_watched_child_destroyed = 0;

LRESULT WINAPI parent_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // For this message the low word of wparam holds the event and, on WM_DESTROY, lparam holds the
    // child's handle.
    if (message == WM_PARENTNOTIFY && (wparam & 0xFFFF) == WM_DESTROY && reinterpret_cast<HWND>(lparam) == g_watched_child)
        ++g_watched_child_destroyed;
    return DefWindowProcW(window, message, wparam, lparam);
}
}  // namespace

parent_window::parent_window() {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = parent_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = parent_class;
    // The class stays registered for the process, so for a second parent window this call fails
    // and the existing class serves.
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, parent_class, L"Preferences", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Name the child before it is destroyed; naming one starts the count at zero again.
void parent_window::watch_child(HWND child) {
    g_watched_child = child;
    g_watched_child_destroyed = 0;
}

int parent_window::watched_child_destroyed() const { return g_watched_child_destroyed; }

parent_window::~parent_window() {
    if (window_) DestroyWindow(window_);
}

bool pump_once(DWORD wait_ms) {
    // The result is not needed: whether the wait ended by a message or by time, the loop below
    // looks at the queue itself.
    MsgWaitForMultipleObjects(0, nullptr, 0, wait_ms, QS_ALLINPUT);
    bool any = false;
    MSG message;
    // Bounded, so that a flood of messages cannot keep a deadline from being seen.
    for (int i = 0; i < 256 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
        any = true;
    }
    return any;
}

// The condition never holds, so the full time is spent dispatching. With 0 ms it returns without
// dispatching anything.
void pump_for(DWORD ms) {
    pump_until([] { return false; }, ms);
}
