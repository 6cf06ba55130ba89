// The player's interfaces as its SDK declares them, compiled here by the same rules as the player
// (Microsoft's C++ ABI), so that every call across the boundary is the player's own kind of call.
// Every interface is a table of virtual operations in the order given, with no virtual destructor;
// on x86 the member functions are thiscall.
#pragma once
#include "win32.h"

typedef unsigned char t_uint8;
typedef unsigned int t_uint32;
typedef int t_int32;
typedef unsigned long long t_uint64;
typedef size_t t_size;

// A length of (t_size)-1: the whole terminated text.
constexpr t_size whole_text = ~static_cast<t_size>(0);

struct GUID {
    t_uint32 Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// --- services --------------------------------------------------------------------------------------

class service_base;

// The SDK's service_ptr_t: one pointer to a service, holding one reference.
class service_ptr {
public:
    service_ptr() = default;
    service_ptr(const service_ptr&) = delete;
    service_ptr& operator=(const service_ptr&) = delete;
    ~service_ptr() { reset(); }

    service_base* get() const { return ptr_; }
    void reset();
    // Stores p without adding a reference (for a fixture whose references are counted by hand).
    void set_raw(service_base* p) { ptr_ = p; }

private:
    service_base* ptr_ = nullptr;
};
static_assert(sizeof(service_ptr) == sizeof(void*), "a service reference is one pointer");

class service_base {
public:
    virtual int service_release() = 0;                                     // 0
    virtual int service_add_ref() = 0;                                     // 1
    virtual bool service_query(service_ptr& out, const GUID& guid) = 0;    // 2
};

inline void service_ptr::reset() {
    service_base* old = ptr_;
    ptr_ = nullptr;
    if (old) old->service_release();
}

// The SDK's service_ptr_t<T> as the page interfaces of 1.0 and later pass it by value: with a copy
// constructor that adds a reference and a destructor that releases it, so that Microsoft's compiler
// returns it through a hidden result pointer and passes it as an object that the callee destroys.
template <class T>
class service_ref {
public:
    service_ref() = default;
    explicit service_ref(T* p) : ptr_(p) {
        if (ptr_) ptr_->service_add_ref();
    }
    service_ref(const service_ref& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->service_add_ref();
    }
    service_ref& operator=(const service_ref&) = delete;
    ~service_ref() { reset(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    void reset() {
        T* old = ptr_;
        ptr_ = nullptr;
        if (old) old->service_release();
    }
    // Takes over other's reference, leaving it null.
    void take(service_ref& other) {
        reset();
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
    }

private:
    T* ptr_ = nullptr;
};

// The factory record: the player reads next and the class GUID directly, after the table pointer.
class service_factory_base {
public:
    virtual void instance_create(service_ptr& out) = 0;  // 0
    service_factory_base* next;
    const GUID* class_guid;
};

// An opaque, pointer-sized class number handed out by the player.
typedef struct service_class_opaque* service_class_ref;

class foobar2000_api {
public:
    virtual service_class_ref service_enum_find_class(const GUID& guid) = 0;                      // 0
    virtual bool service_enum_create(service_ptr& out, service_class_ref c, t_size index) = 0;     // 1
    virtual t_size service_enum_get_count(service_class_ref c) = 0;                                // 2
};

// --- text and streams ------------------------------------------------------------------------------

class string_base {
public:
    virtual void add_string(const char* text, t_size length) = 0;  // 0
    virtual const char* get_ptr() const = 0;                       // 1
    virtual void set_string(const char* text, t_size length) = 0;  // 2
    virtual void truncate(t_size length) = 0;                      // 3
    virtual t_size get_length() const = 0;                         // 4
    virtual char* lock_buffer(t_size length) = 0;                  // 5
    virtual void unlock_buffer() = 0;                              // 6
};

class abort_callback {
public:
    virtual bool is_aborting() const = 0;  // 0
};

class stream_writer {
public:
    virtual void write(const void* buffer, t_size bytes, abort_callback& abort) = 0;  // 0
};

class stream_reader {
public:
    virtual t_size read(void* buffer, t_size bytes, abort_callback& abort) = 0;         // 0
    virtual void read_object(void* buffer, t_size bytes, abort_callback& abort) = 0;    // 1
    virtual t_uint64 skip(t_uint64 bytes, abort_callback& abort) = 0;                   // 2
    virtual void skip_object(t_uint64 bytes, abort_callback& abort) = 0;                // 3
};

// --- the entry object ------------------------------------------------------------------------------

class foobar2000_client {
public:
    virtual t_uint32 get_version() = 0;                                        // 0
    virtual service_factory_base* get_service_list() = 0;                      // 1
    virtual void get_config(stream_writer* stream, abort_callback& abort) = 0; // 2: write configuration
    virtual void set_config(stream_reader* stream, abort_callback& abort) = 0; // 3: read configuration
    virtual void set_library_path(const char* path, const char* name) = 0;     // 4
    virtual void services_init(bool available) = 0;                            // 5
    virtual bool is_debug() = 0;                                               // 6
};

// The library's export: plain C calling convention.
typedef foobar2000_client*(__cdecl* foobar2000_get_interface_t)(foobar2000_api* api, HINSTANCE instance);

// --- the services the component offers -------------------------------------------------------------

class componentversion : public service_base {
public:
    virtual void get_file_name(string_base& out) = 0;          // 3
    virtual void get_component_name(string_base& out) = 0;     // 4
    virtual void get_component_version(string_base& out) = 0;  // 5
    virtual void get_about_message(string_base& out) = 0;      // 6
};

class initquit : public service_base {
public:
    virtual void on_init() = 0;  // 3
    virtual void on_quit() = 0;  // 4
};

class preferences_page : public service_base {
public:
    virtual HWND create(HWND parent) = 0;             // 3
    virtual const char* get_name() = 0;               // 4
    // By value, as the SDK has them: Microsoft's compiler makes these its structure-return call.
    virtual GUID get_guid() = 0;                      // 5
    virtual GUID get_parent_guid() = 0;               // 6
    virtual bool reset_query() = 0;                   // 7
    virtual void reset() = 0;                         // 8
    virtual bool get_help_url(string_base& out) = 0;  // 9
};

// The page interfaces of the players from 1.0 on.
class preferences_page_v2 : public preferences_page {
public:
    virtual double get_sort_priority() = 0;  // 10
};

class preferences_page_callback : public service_base {
public:
    virtual void on_state_changed() = 0;  // 3
};

class preferences_page_instance : public service_base {
public:
    enum : t_uint32 {
        state_changed = 1,
        state_needs_restart = 2,
        state_needs_restart_playback = 4,
        state_resettable = 8,
        state_busy = 16,
        state_dark_mode_supported = 1u << 16,
    };
    virtual t_uint32 get_state() = 0;  // 3
    virtual HWND get_wnd() = 0;        // 4
    virtual void apply() = 0;          // 5
    virtual void reset() = 0;          // 6
};

class preferences_page_v3 : public preferences_page_v2 {
public:
    // Both by value, as the SDK has them.
    virtual service_ref<preferences_page_instance> instantiate(HWND parent,
                                                               service_ref<preferences_page_callback> callback) = 0;  // 11
};

// --- the services the player offers ----------------------------------------------------------------

// 2.x's dark mode.
class core_dark_mode_obj : public service_base {
public:
    virtual void addCtrlAuto(HWND control) = 0;  // 3
    virtual void addDialog(HWND dialog) = 0;     // 4
    virtual void addControls(HWND parent) = 0;   // 5
    virtual void setDarkMode(bool dark) = 0;     // 6
    virtual bool isDark() = 0;                   // 7
};

class core_dark_mode : public service_base {
public:
    virtual service_ref<core_dark_mode_obj> create(bool dark) = 0;  // 3
    virtual service_ref<core_dark_mode_obj> createAuto() = 0;       // 4
};

class console_receiver : public service_base {
public:
    virtual void print(const char* text, t_size length) = 0;  // 3
};

class playback_control : public service_base {
public:
    virtual void reserved_3() = 0;                        // 3
    virtual void start(int command, bool paused) = 0;     // 4
    virtual void stop() = 0;                              // 5
    virtual void reserved_6() = 0;                        // 6
    virtual bool is_paused() = 0;                         // 7
    virtual void pause(bool state) = 0;                   // 8
    virtual void reserved_9() = 0;                        // 9
    virtual void reserved_10() = 0;                       // 10
    virtual void reserved_11() = 0;                       // 11
    virtual void reserved_12() = 0;                       // 12
    virtual void volume_up() = 0;                         // 13
    virtual void volume_down() = 0;                       // 14
    virtual void volume_mute_toggle() = 0;                // 15
    virtual void reserved_16() = 0;                       // 16
    virtual void playback_seek_delta(double seconds) = 0; // 17
};

// The main menu's commands and groups, which the player offers and the component calls.
class mainmenu_commands : public service_base {
public:
    virtual t_uint32 get_command_count() = 0;                                          // 3
    virtual GUID get_command(t_uint32 index) = 0;                                      // 4
    virtual void get_name(t_uint32 index, string_base& out) = 0;                       // 5
    virtual bool get_description(t_uint32 index, string_base& out) = 0;                // 6
    virtual GUID get_parent() = 0;                                                     // 7
    virtual t_uint32 get_sort_priority() = 0;                                          // 8
    virtual bool get_display(t_uint32 index, string_base& text, t_uint32& flags) = 0;  // 9
    // The callback by value, as the SDK passes it: the callee destroys it.
    virtual void execute(t_uint32 index, service_ref<service_base> callback) = 0;     // 10
};

class mainmenu_group : public service_base {
public:
    virtual GUID get_guid() = 0;               // 3
    virtual GUID get_parent() = 0;             // 4
    virtual t_uint32 get_sort_priority() = 0;  // 5
};

class mainmenu_group_popup : public mainmenu_group {
public:
    virtual void get_display_string(string_base& out) = 0;  // 6
};

// --- class GUIDs -----------------------------------------------------------------------------------

namespace guids {
constexpr GUID componentversion = {0x10bb3ebd, 0xddf7, 0x4975, {0xa3, 0xcc, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3e}};
constexpr GUID initquit = {0x113773c4, 0xb387, 0x4b48, {0x8b, 0xdf, 0xab, 0x58, 0xbc, 0x6c, 0xe5, 0x38}};
constexpr GUID preferences_page = {0x7255e8d0, 0x3fcf, 0x4781, {0xb9, 0x3b, 0xd0, 0x6c, 0xb8, 0x8d, 0xfa, 0xfa}};
constexpr GUID console = {0x90df5270, 0x65bb, 0x4dba, {0xba, 0xf5, 0x86, 0xbe, 0x9e, 0x59, 0xdc, 0x20}};
constexpr GUID playback_control = {0xbf803668, 0x2977, 0x4c71, {0xb9, 0xab, 0x5c, 0x77, 0xc3, 0x38, 0xc9, 0x70}};
constexpr GUID preferences_page_v2 = {0xce4ebc9e, 0xab20, 0x46f9, {0x92, 0x5f, 0x88, 0x3b, 0x08, 0x4f, 0x05, 0x69}};
constexpr GUID preferences_page_v3 = {0xd6d0f741, 0x9f17, 0x4df8, {0x9d, 0x5c, 0x87, 0xf2, 0x8b, 0x1f, 0x0e, 0x64}};
constexpr GUID preferences_page_instance = {0x6893a996, 0xa816, 0x49fe, {0x82, 0xce, 0x0c, 0xb8, 0x04, 0xa4, 0xcf, 0xec}};
constexpr GUID preferences_page_callback = {0x3d26e08e, 0x861c, 0x4599, {0x9c, 0x89, 0xaa, 0xa7, 0x19, 0xaf, 0x50, 0x70}};
constexpr GUID core_dark_mode = {0xe34839b0, 0xd899, 0x43c5, {0x94, 0x71, 0x14, 0xff, 0x48, 0x1d, 0x5e, 0xe8}};
constexpr GUID core_dark_mode_obj = {0xdf2e7682, 0x4b52, 0x42d8, {0x80, 0xc8, 0x2e, 0x46, 0xf9, 0x41, 0x55, 0xd2}};
constexpr GUID mainmenu_commands = {0x35077b8c, 0x6e70, 0x47ba, {0xb9, 0xdd, 0xd5, 0x15, 0x00, 0xe1, 0x2f, 0x2e}};
constexpr GUID mainmenu_group = {0x21656ab9, 0x0255, 0x4f8c, {0x8f, 0xb9, 0x1a, 0x77, 0x48, 0xbc, 0xe9, 0x3a}};
constexpr GUID mainmenu_group_popup = {0x2e673a2e, 0xa4ee, 0x419c, {0x94, 0xc8, 0x9c, 0x83, 0x86, 0x60, 0x41, 0x4c}};
constexpr GUID menu_playback = {0x53fa5b8a, 0xfcbc, 0x4296, {0xb9, 0x68, 0x45, 0xba, 0xe6, 0x88, 0x88, 0x45}};
constexpr GUID menu_playback_controls = {0x12f5e247, 0x5a81, 0x4734, {0x81, 0x19, 0x8f, 0x9b, 0xc1, 0x14, 0xfe, 0x74}};
// Two of the player's own commands.
constexpr GUID command_stop = {0xc3378028, 0x165f, 0x4374, {0x96, 0x6c, 0x2f, 0xa2, 0xe0, 0xfc, 0xd3, 0xa8}};
constexpr GUID command_play_or_pause = {0x8debc44e, 0xeda2, 0x48d4, {0x86, 0x96, 0x31, 0xfc, 0x29, 0xd1, 0xf3, 0x83}};
// The bindings' record of the stored configuration.
constexpr GUID bindings = {0x61c58c9c, 0x7407, 0x464d, {0xa2, 0xc3, 0xe9, 0x62, 0x51, 0xb7, 0x77, 0x4a}};
// The page's own GUID and the page it is listed under.
// The Buttons page, listed under the kavu page.
constexpr GUID buttons_page = {0xed0ba627, 0x05f5, 0x44d9, {0xa3, 0x99, 0xf2, 0xad, 0x07, 0x62, 0x4c, 0x00}};
// The Receiver page, listed under the kavu page after the Buttons page.
constexpr GUID receiver_page = {0x6cc6e8bc, 0x352b, 0x4fcc, {0x9d, 0x0c, 0x5e, 0x59, 0x17, 0x29, 0xcd, 0xe8}};
constexpr GUID kavu_page = {0xd33c78cc, 0x9ecd, 0x41a7, {0xb7, 0x00, 0x65, 0x1c, 0x22, 0xf2, 0x34, 0xdb}};
constexpr GUID kavu_page_parent = {0x627c0767, 0x0793, 0x44f8, {0x80, 0x87, 0xbe, 0x49, 0x34, 0x31, 0x12, 0x82}};
}  // namespace guids

// --- the player's failures: C++ exceptions, thrown and caught by Microsoft's rules ----------------

// Stands where the SDK has std::exception.
class player_exception {
public:
    virtual ~player_exception() = default;
    virtual const char* what() const { return "exception"; }
};

class exception_io : public player_exception {
public:
    const char* what() const override { return "Input/output error"; }
};

class exception_io_data : public exception_io {
public:
    const char* what() const override { return "Unsupported format or corrupted file"; }
};

class exception_io_data_truncation : public exception_io_data {
public:
    const char* what() const override { return "Unsupported format or corrupted file"; }
};

class exception_aborted : public player_exception {
public:
    const char* what() const override { return "User abort"; }
};
