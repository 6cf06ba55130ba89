// The stand-in player's side of the boundary: the host API with its consoles and playback controls,
// the text object, the streams and abort signal, and the component as the player loads it.
#pragma once
#include "buffer.h"
#include "player_sdk.h"

// --- services that the stand-in offers -------------------------------------------------------------

// Reference counting of the stand-in's own services: 1 while only the stand-in holds one, so a
// reference that the component takes and never gives back shows as a count above 1.
class reference_count {
public:
    int add() { return ++count_; }
    int release() { return --count_; }
    int count() const { return count_; }

private:
    int count_ = 1;
};

// Any service of the stand-in's own (e.g. what a service reference held before it was filled).
class plain_service : public service_base {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr&, const GUID&) override { return false; }
    reference_count refs;
};

// Keeps every line printed to it.
class stand_in_console : public console_receiver {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr& out, const GUID& guid) override;
    void print(const char* text, t_size length) override;

    // The lines joined with '\n'.
    const char* lines() { return lines_.text(); }
    bool has_line(const char* line);
    // The line printed last; "" before the first.
    const char* last_line();
    int line_count() const { return line_count_; }
    // Lengths other than whole_text that the component passed.
    int counted_lengths = 0;
    reference_count refs;
    // Run once, at the next line printed (after it is kept), then cleared.
    void (*action)(void* context) = nullptr;
    void* context = nullptr;

private:
    byte_buffer lines_;
    int line_count_ = 0;
};

// Records every call; answers is_paused from paused.
class stand_in_playback : public playback_control {
public:
    enum operation { op_start, op_stop, op_is_paused, op_pause, op_volume_up, op_volume_down, op_mute, op_seek,
                     op_placeholder };
    struct call {
        operation op;
        int number;     // start: the command; placeholder: its position
        bool flag;      // start: paused; pause: the state
        double seconds; // seek
    };

    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr& out, const GUID& guid) override;

    void reserved_3() override { placeholder(3); }
    void start(int command, bool paused) override { record({op_start, command, paused, 0}); }
    void stop() override { record({op_stop, 0, false, 0}); }
    void reserved_6() override { placeholder(6); }
    bool is_paused() override;
    void pause(bool state) override { record({op_pause, 0, state, 0}); }
    void reserved_9() override { placeholder(9); }
    void reserved_10() override { placeholder(10); }
    void reserved_11() override { placeholder(11); }
    void reserved_12() override { placeholder(12); }
    void volume_up() override { record({op_volume_up, 0, false, 0}); }
    void volume_down() override { record({op_volume_down, 0, false, 0}); }
    void volume_mute_toggle() override { record({op_mute, 0, false, 0}); }
    void reserved_16() override { placeholder(16); }
    void playback_seek_delta(double seconds) override { record({op_seek, 0, false, seconds}); }

    // Calls other than is_paused, in order.
    static constexpr int max_calls = 16;  // small: the stand-in keeps its hosts on the stack
    call calls[max_calls];
    int call_count = 0;
    int is_paused_count = 0;
    bool paused = false;
    reference_count refs;

private:
    void record(const call& c);
    void placeholder(int position);
};

// 2.x's dark mode object: records what is added to it.
class stand_in_dark_mode_obj : public core_dark_mode_obj {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr&, const GUID&) override { return false; }
    void addCtrlAuto(HWND control) override;
    void addDialog(HWND dialog) override;
    void addControls(HWND parent) override;
    void setDarkMode(bool dark) override;
    bool isDark() override { return false; }

    int ctrl_auto_calls = 0;
    int dialog_calls = 0;
    int controls_calls = 0;
    int set_dark_calls = 0;
    HWND last_dialog = nullptr;
    HWND last_controls_parent = nullptr;
    reference_count refs;
};

// 2.x's dark mode service. createAuto hands out its one object, or a null reference when told to.
class stand_in_dark_mode : public core_dark_mode {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr&, const GUID&) override { return false; }
    service_ref<core_dark_mode_obj> create(bool dark) override;
    service_ref<core_dark_mode_obj> createAuto() override;

    bool auto_gives_null = false;
    int create_calls = 0;
    int auto_calls = 0;
    stand_in_dark_mode_obj object;
    reference_count refs;
};

// The player's callback of an instantiated page. A check may give it something to do when called.
class stand_in_page_callback : public preferences_page_callback {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr&, const GUID&) override { return false; }
    void on_state_changed() override {
        ++calls;
        if (action) action(context);
    }

    int calls = 0;
    void (*action)(void* context) = nullptr;
    void* context = nullptr;
    reference_count refs;
};

// The player's commands of its Playback menu: stop and play or pause. get_name fills the component's
// text object with every operation a player uses and checks each result through get_ptr and
// get_length; execute keeps the index and whether the callback was a null one.
class stand_in_menu_commands : public mainmenu_commands {
public:
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr& out, const GUID& guid) override;
    t_uint32 get_command_count() override { return 2; }
    GUID get_command(t_uint32 index) override;
    void get_name(t_uint32 index, string_base& out) override;
    bool get_description(t_uint32, string_base&) override { return false; }
    GUID get_parent() override { return guids::menu_playback_controls; }
    t_uint32 get_sort_priority() override { return 0; }
    bool get_display(t_uint32 index, string_base& text, t_uint32& flags) override;
    void execute(t_uint32 index, service_ref<service_base> callback) override;

    int executed[2] = {0, 0};
    int non_null_callbacks = 0;
    int name_calls = 0;
    int text_faults = 0;  // results of the component's text object other than the operation's
    reference_count refs;
};

// A group of the main menu: the Playback submenu (a popup with a name) or its controls section.
class stand_in_menu_group : public mainmenu_group_popup {
public:
    stand_in_menu_group(const GUID& guid, const GUID& parent, const char* name) : guid_(guid), parent_(parent), name_(name) {}
    int service_release() override { return refs.release(); }
    int service_add_ref() override { return refs.add(); }
    bool service_query(service_ptr& out, const GUID& guid) override;
    GUID get_guid() override { return guid_; }
    GUID get_parent() override { return parent_; }
    t_uint32 get_sort_priority() override { return 0; }
    void get_display_string(string_base& out) override { out.set_string(name_ ? name_ : "", whole_text); }
    reference_count refs;

private:
    GUID guid_;
    GUID parent_;
    const char* name_;  // null for a section
};

// The host API: console instances and playback controls in the numbers a check sets, and 2.x's dark
// mode when offered.
class stand_in_host : public foobar2000_api {
public:
    static constexpr int max_instances = 2;
    stand_in_console consoles[max_instances];
    stand_in_playback playbacks[max_instances];
    // At most max_instances each.
    int console_count = 2;
    int playback_count = 1;
    stand_in_dark_mode dark_mode;
    bool dark_mode_offered = false;
    stand_in_menu_commands menu_commands;
    stand_in_menu_group menu_groups[2] = {
        {guids::menu_playback_controls, guids::menu_playback, nullptr},
        {guids::menu_playback, GUID{}, "Playback"},  // the main menu itself, which no group is
    };
    bool menu_offered = false;

    service_class_ref service_enum_find_class(const GUID& guid) override;
    bool service_enum_create(service_ptr& out, service_class_ref c, t_size index) override;
    t_size service_enum_get_count(service_class_ref c) override;

    // Every stand-in service holds only its own reference again.
    bool references_balanced();

private:
    enum class_number { class_console = 1, class_playback, class_dark_mode, class_menu_commands, class_menu_group,
                        class_other };
    service_base* instance(class_number c, t_size index);
};

// --- the text object -------------------------------------------------------------------------------

// Takes text only through set_string (position 2); a call of add_string or get_ptr is counted as a
// failure, since the component must not use them.
class stand_in_text : public string_base {
public:
    void add_string(const char* text, t_size length) override;
    const char* get_ptr() const override;
    void set_string(const char* text, t_size length) override;
    void truncate(t_size length) override;
    t_size get_length() const override;
    char* lock_buffer(t_size length) override;
    void unlock_buffer() override;

    const char* text() { return text_.text(); }
    int set_calls = 0;
    t_size last_length = 0;
    mutable int wrong_calls = 0;

private:
    byte_buffer text_;
};

// --- streams ---------------------------------------------------------------------------------------

// The player's abort signal: aborting once is_aborting has been asked after_queries times (never
// when negative).
class stand_in_abort : public abort_callback {
public:
    explicit stand_in_abort(int after_queries = -1) : after_(after_queries) {}
    bool is_aborting() const override;
    mutable int queries = 0;

private:
    int after_;
};

// Collects what is written. With throw_at_bytes set, a write of at least that many bytes throws
// exception_aborted instead, as a player's stream does when the user cancels a long write; with
// checks_abort set, every write asks the abort signal first and throws exception_aborted when it is
// set, as a player's file stream does.
class stand_in_writer : public stream_writer {
public:
    void write(const void* buffer, t_size bytes, abort_callback& abort) override;
    byte_buffer written;
    size_t throw_at_bytes = 0;
    bool checks_abort = false;
    int thrown = 0;
};

// Reads from a buffer by the player's rules: the exact forms throw exception_io_data_truncation when
// fewer bytes are left. With throw_after set, a read that would go past that many bytes throws
// exception_aborted instead (after delivering nothing of it).
class stand_in_reader : public stream_reader {
public:
    explicit stand_in_reader(const byte_buffer& data) : data_(data) {}
    t_size read(void* buffer, t_size bytes, abort_callback& abort) override;
    void read_object(void* buffer, t_size bytes, abort_callback& abort) override;
    t_uint64 skip(t_uint64 bytes, abort_callback& abort) override;
    void skip_object(t_uint64 bytes, abort_callback& abort) override;

    size_t position() const { return at_; }
    static constexpr size_t never = ~static_cast<size_t>(0);
    size_t throw_after = never;
    int thrown = 0;

private:
    size_t left() const { return data_.size() - at_; }
    void abort_when_past(size_t bytes);

    const byte_buffer& data_;
    size_t at_ = 0;
};

// --- the component ---------------------------------------------------------------------------------

// foo_kavu.dll loaded as the player loads a component: LoadLibrary, the export, the entry object.
// Unloading takes down the receiver window first, whose procedure lives in the library.
// The component's receiver window in this process, null when there is none.
HWND own_receiver_window();

// The message-only windows of this process of the class and title (either null: any), at most
// `capacity` of them into `out`; returns how many there are. Checks beside this one make and destroy
// message-only windows at any moment: a FindWindowEx walk that goes on from one of theirs that was
// being destroyed ended early (the window already out of the list, its handle still valid) and missed
// the rest, so the list is taken at once by EnumChildWindows of the windows' common parent, and the
// class and title are compared here, from what each window holds.
unsigned own_message_windows(const wchar_t* class_name, const wchar_t* title, HWND* out, unsigned capacity);

class component {
public:
    component(const char* dll_path, stand_in_host& host);
    ~component();
    component(const component&) = delete;
    component& operator=(const component&) = delete;

    bool loaded() const { return entry_ != nullptr; }
    foobar2000_client* entry() const { return entry_; }
    HMODULE module() const { return module_; }
    // The library's full path, as the system reports it.
    const char* path() const { return path_; }

    service_factory_base* factory(const GUID& class_guid) const;
    // The service handed out by the factory of that class; null without one. The stand-in keeps no
    // reference: the component's services are static objects.
    service_base* service(const GUID& class_guid) const;
    componentversion* version() const { return static_cast<componentversion*>(service(guids::componentversion)); }
    initquit* start_and_quit() const { return static_cast<initquit*>(service(guids::initquit)); }
    preferences_page* page() const { return static_cast<preferences_page*>(service(guids::preferences_page)); }
    // The page's answer to a query for the given page interface, null when it answers false. The
    // reference that the query added is given back at once: the page is a static object.
    preferences_page* page_as(const GUID& interface_guid) const;

    // Hands over the library's path and name, as the player does before the services.
    void set_library_path();

private:
    HMODULE module_ = nullptr;
    foobar2000_client* entry_ = nullptr;
    char path_[520] = {0};
};

// Loads the component and reports why when it cannot.
bool require_loaded(const component& c, const char* dll_path);

// A top-level window of the stand-in's own, the parent that the player gives its pages.
class parent_window {
public:
    parent_window();
    // WM_PARENTNOTIFY with WM_DESTROY: each child window destroyed, counted for the last one named.
    void watch_child(HWND child);
    int watched_child_destroyed() const;
    ~parent_window();
    parent_window(const parent_window&) = delete;
    parent_window& operator=(const parent_window&) = delete;
    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// The player's message loop, as far as the component needs it: waits up to wait_ms for a message,
// then dispatches what is queued; true when it dispatched any.
bool pump_once(DWORD wait_ms);
void pump_for(DWORD ms);

// Dispatches this thread's messages until done() holds or timeout_ms have passed; returns done().
template <class F>
bool pump_until(F done, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeout_ms) return done();
        pump_once(timeout_ms - spent < 10 ? timeout_ms - spent : 10);
    }
}
