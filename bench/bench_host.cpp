// bench_host: loads foo_kavu.dll the way the player does, for the benchmarks. It offers the two player
// services the component uses, a playback control that counts the calls and answers a byte on the
// line when told, and a console that keeps the lines with their times; it hands over a stored
// configuration that enables the component on the given port with the seek-forward code, command
// delay 0 (so every code fires), and sends the start and quit notifications on command. For the soak
// it also opens the component's preferences page in a window of its own and clicks Enabled there, as
// a user does, and reports what the process holds.
//
//   bench_host.exe --dll PATH --port COMn [--bound]
//
// With --bound the seek-forward code is not one of the eleven: it is the last of nine bindings (the
// Buttons page's), bound to a main-menu command of the host's whose run seeks forward, so that a press
// goes through the eleven, eight other bindings and the player's command.
//
// Commands on standard input, one per line (see bench_common.h and bench.py):
//   open | close | answer every | answer at N | answer never | answer reopen | stats | events |
//   console | sleep MS | now | page open | enabled on | enabled off | resources | quit
#include "bench/bench_common.h"

#include "host/entry.h"
#include "host/host_api.h"
#include "host/initquit.h"
#include "host/console.h"
#include "host/mainmenu.h"
#include "host/playback_control.h"
#include "host/preferences_page.h"
#include "prefs/resource.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The player's class GUIDs of the two services the component looks up.
constexpr GUID playback_control_guid = {0xbf803668, 0x2977, 0x4c71, {0xb9, 0xab, 0x5c, 0x77, 0xc3, 0x38, 0xc9, 0x70}};
constexpr GUID console_guid = {0x90df5270, 0x65bb, 0x4dba, {0xba, 0xf5, 0x86, 0xbe, 0x9e, 0x59, 0xdc, 0x20}};

// The stored configuration's record ids of the settings the bench sets.
constexpr GUID guid_enabled = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x79}};
constexpr GUID guid_baudrate = {0x66d9e027, 0xa2bb, 0x4feb, {0xbf, 0x2b, 0x5b, 0x72, 0x6b, 0xed, 0xf8, 0x45}};
constexpr GUID guid_initstring = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1a}};
constexpr GUID guid_port = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x1b}};
constexpr GUID guid_codelength = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x76}};
constexpr GUID guid_startupdelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x75}};
constexpr GUID guid_commanddelay = {0xf7047f33, 0xa595, 0x4b15, {0x8a, 0xe1, 0x70, 0x62, 0x9e, 0x4f, 0x9c, 0x74}};
constexpr GUID guid_ircodes = {0xca0e104c, 0xd972, 0x4530, {0x90, 0x71, 0x95, 0x7c, 0x2a, 0xb5, 0x37, 0x19}};
constexpr GUID guid_bindings = {0x61c58c9c, 0x7407, 0x464d, {0xa2, 0xc3, 0xe9, 0x62, 0x51, 0xb7, 0x77, 0x4a}};
// The host's own main-menu command of the bound runs, in the player's Playback menu.
constexpr GUID seek_command_guid = {0x6b3e1d2a, 0x55c4, 0x4f0e, {0x9a, 0x7d, 0x1c, 0x2b, 0x3e, 0x4f, 0x50, 0x61}};
constexpr GUID playback_group_guid = {0x53fa5b8a, 0xfcbc, 0x4296, {0xb9, 0x68, 0x45, 0xba, 0xe6, 0x88, 0x88, 0x45}};
constexpr GUID menu_root_guid = {0x6b3e1d2a, 0x55c4, 0x4f0e, {0x9a, 0x7d, 0x1c, 0x2b, 0x3e, 0x4f, 0x50, 0x62}};
bool g_bound = false;

constexpr unsigned seek_forward_slot = 7;
constexpr int startup_delay_ms = 50;  // the component's default, subtracted from the open time
constexpr std::size_t kept_console_lines = 200;

bench::answer_policy g_policy;
bench::answer_port g_answer;
bench::notification_counts g_counts;

// --- the player's services -----------------------------------------------------------------------

class bench_playback : public playback_control {
public:
    std::uint64_t seeks = 0;
    std::uint64_t other = 0;

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_own<service_base>(this, playback_control_guid, out, guid);
    }
    void reserved_3() override { ++other; }
    void start(t_track_command, bool) override { ++other; }
    void stop() override { ++other; }
    void reserved_6() override { ++other; }
    bool is_paused() override { ++other; return false; }
    void pause(bool) override { ++other; }
    void reserved_9() override { ++other; }
    void reserved_10() override { ++other; }
    void reserved_11() override { ++other; }
    void reserved_12() override { ++other; }
    void volume_up() override { ++other; }
    void volume_down() override { ++other; }
    void volume_mute_toggle() override { ++other; }
    void reserved_16() override { ++other; }
    void playback_seek_delta(double seconds) override {
        if (seconds != 5.0) {
            ++other;
            return;
        }
        ++seeks;
        if (g_policy.should_answer(seeks)) g_answer.answer();
    }
};

struct console_line {
    double ms;
    std::string text;
};

class bench_console : public console_receiver {
public:
    std::vector<console_line> lines;
    std::uint64_t count = 0;
    double opening_ms = -1, opened_ms = -1;
    // Since the start, never reset: what the soak waits for.
    std::uint64_t openings = 0, opened = 0, lost = 0, ok_received = 0, errors = 0;

    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_own<service_base>(this, console_guid, out, guid);
    }
    void print(const char* text, t_size length) override {
        const double t = bench::now_ms();
        std::string line(text, length == text_whole ? std::strlen(text) : length);
        ++count;
        if (line.rfind("foo_kavu: opening port ", 0) == 0) {
            opening_ms = t;
            ++openings;
        }
        if (line.size() > 20 && line.compare(line.size() - 20, 20, " opened successfully") == 0) {
            opened_ms = t;
            ++opened;
        }
        // Errors come as "Error: " and the line.
        if (line.rfind("Error: ", 0) == 0) ++errors;
        if (line.rfind("Error: foo_kavu: lost port ", 0) == 0) ++lost;
        if (line == "foo_kavu: OK received") ++ok_received;
        if (lines.size() < kept_console_lines) lines.push_back({t, std::move(line)});
    }
};

bench_playback g_playback;
bench_console g_console;

// The main-menu command of the bound runs: its run is the seek forward of the eleven's row, counted and
// answered alike.
class bench_menu : public mainmenu_commands {
public:
    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_own<service_base>(this, class_guid, out, guid);
    }
    t_uint32 get_command_count() override { return 1; }
    GUID* get_command(GUID* out, t_uint32) override {
        *out = seek_command_guid;
        return out;
    }
    void get_name(t_uint32, string_base& out) override { out.set_string("Seek forward", text_whole); }
    bool get_description(t_uint32, string_base&) override { return false; }
    GUID* get_parent(GUID* out) override {
        *out = playback_group_guid;
        return out;
    }
    t_uint32 get_sort_priority() override { return 0; }
    bool get_display(t_uint32, string_base& text, t_uint32& flags) override {
        text.set_string("Seek forward", text_whole);
        flags = 0;
        return true;
    }
    void execute(t_uint32 index, mainmenu_callback_arg) override {
        if (index == 0)
            g_playback.playback_seek_delta(5.0);
        else
            ++g_playback.other;
    }
};

class bench_group : public mainmenu_group_popup {
public:
    int service_release() override { return 1; }
    int service_add_ref() override { return 1; }
    bool service_query(service_ptr_t<service_base>& out, const GUID& guid) override {
        return service_query_interface<mainmenu_group_popup>(this, out, guid);
    }
    GUID* get_guid(GUID* out) override {
        *out = playback_group_guid;
        return out;
    }
    GUID* get_parent(GUID* out) override {
        *out = menu_root_guid;
        return out;
    }
    t_uint32 get_sort_priority() override { return 0; }
    void get_display_string(string_base& out) override { out.set_string("Playback", text_whole); }
};

bench_menu g_menu;
bench_group g_group;

class bench_api : public foobar2000_api {
public:
    t_service_class_ref service_enum_find_class(const GUID& guid) override {
        if (guid_equal(guid, playback_control_guid)) return &g_playback;
        if (guid_equal(guid, console_guid)) return &g_console;
        if (guid_equal(guid, mainmenu_commands::class_guid)) return &g_menu;
        if (guid_equal(guid, mainmenu_group::class_guid)) return &g_group;
        return nullptr;
    }
    bool service_enum_create(service_ptr_t<service_base>& out, t_service_class_ref c, t_size index) override {
        if (index != 0 || c == nullptr) return false;
        if (c == &g_playback) out.copy(&g_playback);
        else if (c == &g_menu) out.copy(&g_menu);
        else if (c == &g_group) out.copy(&g_group);
        else out.copy(&g_console);
        return true;
    }
    t_size service_enum_get_count(t_service_class_ref c) override { return c ? 1 : 0; }
};

bench_api g_api;

// --- the stored configuration --------------------------------------------------------------------

class config_reader : public stream_reader {
public:
    explicit config_reader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    t_size read(void* buffer, t_size bytes, abort_callback&) override {
        const t_size n = bytes < left() ? bytes : left();
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }
    // The records are well formed, so nothing here needs to throw (an exception must not cross into
    // the DLL); a short read is filled with zeros.
    void read_object(void* buffer, t_size bytes, abort_callback& abort) override {
        const t_size n = read(buffer, bytes, abort);
        if (n < bytes) std::memset(static_cast<char*>(buffer) + n, 0, bytes - n);
    }
    t_uint64 skip(t_uint64 bytes, abort_callback&) override {
        const t_size n = bytes < left() ? static_cast<t_size>(bytes) : left();
        at_ += n;
        return n;
    }
    void skip_object(t_uint64 bytes, abort_callback& abort) override { skip(bytes, abort); }

private:
    t_size left() const { return data_.size() - at_; }
    std::vector<std::uint8_t> data_;
    t_size at_ = 0;
};

class never_abort : public abort_callback {
public:
    bool is_aborting() const override { return false; }
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void add_record(std::vector<std::uint8_t>& out, const GUID& guid, const void* payload, std::uint32_t length) {
    put_u32(out, guid.Data1);
    out.push_back(static_cast<std::uint8_t>(guid.Data2));
    out.push_back(static_cast<std::uint8_t>(guid.Data2 >> 8));
    out.push_back(static_cast<std::uint8_t>(guid.Data3));
    out.push_back(static_cast<std::uint8_t>(guid.Data3 >> 8));
    out.insert(out.end(), guid.Data4, guid.Data4 + 8);
    put_u32(out, length);
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    out.insert(out.end(), bytes, bytes + length);
}

void add_int(std::vector<std::uint8_t>& out, const GUID& guid, std::uint32_t value) {
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    add_record(out, guid, bytes, 4);
}

std::vector<std::uint8_t> bench_configuration(const std::string& port) {
    std::vector<std::uint8_t> out;
    const std::uint8_t enabled = 1;
    add_record(out, guid_enabled, &enabled, 1);
    add_record(out, guid_port, port.data(), static_cast<std::uint32_t>(port.size()));
    add_record(out, guid_initstring, "IR", 2);
    add_int(out, guid_baudrate, 115200);
    add_int(out, guid_codelength, 4);
    add_int(out, guid_startupdelay, startup_delay_ms);
    add_int(out, guid_commanddelay, 0);
    std::uint8_t codes[11][8] = {};
    if (!g_bound) std::memcpy(codes[seek_forward_slot], bench::seek_forward_code, sizeof bench::seek_forward_code);
    add_record(out, guid_ircodes, codes, sizeof codes);
    if (g_bound) {
        // Nine bindings (version 1, a count, 28 bytes each): eight codes that never arrive, then the
        // seek-forward code bound to the host's command, repeating as the eleven's seek does.
        std::vector<std::uint8_t> payload;
        constexpr std::uint32_t count = 9;
        put_u32(payload, 1);
        put_u32(payload, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t code[8] = {0x20, 0xDF, static_cast<std::uint8_t>(0x40 + i), static_cast<std::uint8_t>(0xBF - i)};
            if (i == count - 1) std::memcpy(code, bench::seek_forward_code, sizeof bench::seek_forward_code);
            payload.insert(payload.end(), code, code + 8);
            payload.push_back(1);  // a main-menu command
            payload.push_back(0);
            payload.push_back(1);  // repeats while held
            payload.push_back(0);
            put_u32(payload, seek_command_guid.Data1);
            payload.push_back(static_cast<std::uint8_t>(seek_command_guid.Data2));
            payload.push_back(static_cast<std::uint8_t>(seek_command_guid.Data2 >> 8));
            payload.push_back(static_cast<std::uint8_t>(seek_command_guid.Data3));
            payload.push_back(static_cast<std::uint8_t>(seek_command_guid.Data3 >> 8));
            payload.insert(payload.end(), seek_command_guid.Data4, seek_command_guid.Data4 + 8);
        }
        add_record(out, guid_bindings, payload.data(), static_cast<std::uint32_t>(payload.size()));
    }
    return out;
}

// --- the component -------------------------------------------------------------------------------

struct component_t {
    HMODULE module = nullptr;
    foobar2000_client* client = nullptr;
    initquit* start_quit = nullptr;
    preferences_page* page_service = nullptr;
    HWND page_frame = nullptr;
    HWND page = nullptr;
    std::string port;
    HWND port_window = nullptr;
    int opens = 0;
} g;

// The component's first service of a class. Its services are static: the reference needs no keeping.
service_base* find_service(foobar2000_client* client, const GUID& class_guid) {
    int guard = 0;
    for (service_factory_base* f = client->service_factory_list(); f && guard < 1000; f = f->next, ++guard) {
        if (!f->class_guid || !guid_equal(*f->class_guid, class_guid)) continue;
        service_ptr_t<service_base> instance;
        f->instance_create(instance);
        return instance.get();
    }
    return nullptr;
}

// The page in a plain top-level window, as the player's preferences dialog holds it; kept open for
// the rest of the run, so that what it holds is there before the soak counts.
bool open_page() {
    if (g.page) return true;
    if (!g.page_service) return false;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"benchprefs";
    RegisterClassExW(&wc);
    g.page_frame = CreateWindowExW(0, wc.lpszClassName, L"bench: Preferences", WS_OVERLAPPEDWINDOW, 0, 0, 480, 560,
                                   nullptr, nullptr, wc.hInstance, nullptr);
    if (!g.page_frame) return false;
    g.page = g.page_service->create(g.page_frame);
    if (!g.page) return false;
    ShowWindow(g.page_frame, SW_SHOW);
    ShowWindow(g.page, SW_SHOW);
    return true;
}

// Clicks Enabled on the page when it is not as wanted; the page opens or closes the port.
bool set_enabled(bool on, bool& was) {
    HWND box = g.page ? GetDlgItem(g.page, IDC_ENABLED) : nullptr;
    if (!box) return false;
    was = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (was != on) SendMessageW(box, BM_CLICK, 0, 0);
    return (SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED) == on;
}

bool load_component(const std::wstring& dll) {
    g.module = LoadLibraryW(dll.c_str());
    if (!g.module) return false;
    auto get_interface = reinterpret_cast<foobar2000_get_interface_t>(
        reinterpret_cast<void*>(GetProcAddress(g.module, "foobar2000_get_interface")));
    if (!get_interface) return false;
    g.client = get_interface(&g_api, g.module);
    if (!g.client || g.client->client_version() != foobar2000_client::client_version_number) return false;
    never_abort abort;
    config_reader config(bench_configuration(g.port));
    g.client->read_configuration(&config, abort);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(g.module, path, MAX_PATH);
    const char* file_name = std::strrchr(path, '\\');
    g.client->set_library_path(path, file_name ? file_name + 1 : path);
    g.client->set_services_available(true);
    g.start_quit = static_cast<initquit*>(find_service(g.client, initquit::class_guid));
    g.page_service = static_cast<preferences_page*>(find_service(g.client, preferences_page::class_guid));
    return g.start_quit != nullptr;
}

void close_component() { g.start_quit->on_quit(); }

void on_command(const std::string& line) {
    unsigned long long n = 0;
    if (line == "open") {
        g_console.opening_ms = g_console.opened_ms = -1;
        const double ms = bench::timed_open([] { g.start_quit->on_init(); });
        ++g.opens;
        g.port_window = FindWindowExW(HWND_MESSAGE, nullptr, L"kavuwndclass", nullptr);
        const bool ok = g_console.opened_ms >= 0;
        bench::say("opened ok=%d ms=%.3f open_port_ms=%.3f startup_delay_ms=%d window=%d", ok ? 1 : 0, ms,
                   ok && g_console.opening_ms >= 0 ? g_console.opened_ms - g_console.opening_ms : -1.0,
                   startup_delay_ms, g.port_window ? 1 : 0);
    } else if (line == "answer reopen") {
        bench::say("ok reopened=%d", g_answer.reopen() ? 1 : 0);
    } else if (line == "events") {
        bench::say("events openings=%llu opened=%llu lost=%llu ok_received=%llu errors=%llu",
                   static_cast<unsigned long long>(g_console.openings), static_cast<unsigned long long>(g_console.opened),
                   static_cast<unsigned long long>(g_console.lost), static_cast<unsigned long long>(g_console.ok_received),
                   static_cast<unsigned long long>(g_console.errors));
    } else if (line == "page open") {
        bench::say("page ok=%d", open_page() ? 1 : 0);
    } else if (line == "enabled on" || line == "enabled off") {
        bool was = false;
        const bool ok = set_enabled(line == "enabled on", was);
        bench::say("enabled ok=%d was=%d", ok ? 1 : 0, was ? 1 : 0);
    } else if (line == "stats") {
        bench::say("stats calls=%llu other=%llu notifications=%llu rx_notifications=%llu queued=%ld "
                   "console_lines=%llu",
                   static_cast<unsigned long long>(g_playback.seeks), static_cast<unsigned long long>(g_playback.other),
                   static_cast<unsigned long long>(g_counts.all), static_cast<unsigned long long>(g_counts.rx_only),
                   g_answer.queued(), static_cast<unsigned long long>(g_console.count));
        g_playback.seeks = g_playback.other = 0;
        g_console.count = 0;
        g_counts.reset();
    } else if (line == "console") {
        for (const auto& l : g_console.lines) bench::say("console %.3f %s", l.ms, l.text.c_str());
        g_console.lines.clear();
        bench::say("end");
    } else if (std::sscanf(line.c_str(), "sleep %llu", &n) == 1) {
        // What Sleep of the startup delay really takes here, to take off the open time.
        const double t0 = bench::now_ms();
        Sleep(static_cast<DWORD>(n));
        bench::say("slept ms=%.3f", bench::now_ms() - t0);
    } else if (line == "now") {
        bench::say("now ms=%.6f", bench::now_ms());
    } else {
        bench::common_command(line, g_policy, close_component);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bench::name_this_thread(L"main");
    std::wstring dll, port;
    if (!bench::read_options(argc, argv, {{L"--dll", &dll, nullptr}, {L"--port", &port, nullptr}, {L"--bound", nullptr, &g_bound}},
                             "usage: bench_host.exe --dll PATH --port COMn [--bound]",
                             "bench_host: --dll and --port are required"))
        return 2;
    for (wchar_t c : port) g.port.push_back(static_cast<char>(c));
    if (!bench::open_answer_port("bench_host", port, g_answer)) return 1;
    if (!load_component(dll)) {
        std::fprintf(stderr, "bench_host: cannot load %ls (%lu)\n", dll.c_str(), GetLastError());
        return 3;
    }
    return bench::serve(&g.port_window, g_counts, on_command);
}
