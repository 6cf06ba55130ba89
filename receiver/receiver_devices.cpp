#include "receiver/receiver_devices.h"

#include "host/console.h"
#include "receiver/port_connection.h"
#include "receiver/receiver.h"
#include "receiver/receiver_follow.h"
#include "serial/port_devices.h"
#include "serial/threads.h"
#include "serial/win32_calls.h"
#include "settings/receiver_identity.h"
#include "settings/settings.h"
#include "settings/text_conversion.h"

#include <dbt.h>

#include <cstring>
#include <cwchar>

using kavu_serial::exclusive;

namespace {

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the device interface class of COM ports.
constexpr GUID comport_interface = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

constexpr std::size_t port_chars = receiver_identity::port_chars;

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool same_text(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

void copy_text(wchar_t* to, const wchar_t* from, std::size_t room) {
    std::size_t n = 0;
    for (; n + 1 < room && from[n]; ++n) to[n] = from[n];
    to[n] = L'\0';
}

// cfg_port in UTF-16; false for a name that no port has room for.
bool configured_port(wchar_t (&out)[port_chars]) { return ansi_to_wide_into(cfg_port.get_ptr(), out, port_chars); }

// The listing that the receiver window waits for, and what it is for.
port_device_survey g_survey;
LPARAM g_survey_number = 0;
enum class listing_for { nothing, learning, following };
listing_for g_listing_for = listing_for::nothing;
wchar_t g_listed_port[port_chars];  // the open port (learning) or the configured one that was not there

// The instance ID of the device behind the open port, when known.
wchar_t g_open_device[receiver_identity::id_chars];

HDEVNOTIFY g_device_registration = nullptr;

// --- the console's line ---------------------------------------------------------------------------

// The friendly name without the " (COM7)" that Windows adds to it.
void model_name(const wchar_t* friendly, wchar_t* out, std::size_t room) {
    copy_text(out, friendly, room);
    std::size_t length = std::wcslen(out);
    if (length < 4 || out[length - 1] != L')') return;
    std::size_t open = length - 1;
    while (open > 0 && out[open] != L'(') --open;
    if (open < 1 || out[open - 1] != L' ') return;
    wchar_t inside[port_chars];
    const std::size_t inside_length = length - 1 - (open + 1);
    if (inside_length >= port_chars) return;
    std::wmemcpy(inside, out + open + 1, inside_length);
    inside[inside_length] = L'\0';
    if (is_com_port_name(inside)) out[open - 1] = L'\0';
}

// "foo_kavu: the receiver of COM3 (USB-SERIAL CH340) is COM7 now; using COM7", and by model "... is COM7
// now, the only USB-SERIAL CH340 present; using COM7". On the stack: the player's console is called.
void say_followed(const wchar_t* from, const wchar_t* to, follow_choice::kind_t kind) {
    wchar_t model[receiver_identity::name_chars];
    model_name(remembered_receiver().friendly, model, receiver_identity::name_chars);
    constexpr std::size_t line_chars = 2 * receiver_identity::name_chars + 3 * port_chars + 96;
    wchar_t line[line_chars];
    const bool named = model[0] != L'\0';
    if (kind == follow_choice::by_model) {
        _snwprintf(line, line_chars - 1,
                   named ? L"foo_kavu: the receiver of %ls (%ls) is %ls now, the only %ls present; using %ls"
                         : L"foo_kavu: the receiver of %ls%ls is %ls now, the only one of its model present; using %ls",
                   from, model, to, named ? model : to, to);
    } else {
        _snwprintf(line, line_chars - 1,
                   named ? L"foo_kavu: the receiver of %ls (%ls) is %ls now; using %ls"
                         : L"foo_kavu: the receiver of %ls%ls is %ls now; using %ls",
                   from, model, to, to);
    }
    line[line_chars - 1] = L'\0';
    char converted[4 * line_chars];
    if (!wide_to_ansi_into(line, converted, sizeof converted) && converted[0] == '\0') return;
    host_log::print(converted);
}

// Makes it the configured port and says so; false, changing nothing, for a name the setting cannot
// hold (opening the configured port again would only follow it again).
bool use_followed_port(const wchar_t* from, const wchar_t* to, follow_choice::kind_t kind) {
    char name[4 * port_chars];
    if (!wide_to_ansi_into(to, name, sizeof name)) return false;
    cfg_port.set_string(name);
    if (std::strcmp(cfg_port.get_ptr(), name) != 0) return false;
    say_followed(from, to, kind);
    return true;
}

bool may_follow() { return follow_receiver() && remembered_receiver().known(); }

// --- the probing's own listing --------------------------------------------------------------------

// What the probing thread reads and what it found, under the lock: the receiver window changes the
// identity and the names while a probe from an earlier probing may still be running.
struct follow_watch {
    SRWLOCK lock;
    LPARAM probing;
    bool armed;
    CSerialProbe::Probe probe;
    receiver_identity identity;
    wchar_t configured[port_chars];
    LPARAM found_for;  // the probing whose result this is; 0 for none
    follow_choice::kind_t found_kind;
    wchar_t found_port[port_chars];
};
follow_watch g_follow = {SRWLOCK_INIT, 0, false, nullptr, {}, {}, 0, follow_choice::none, {}};

CSerial::EPort probe_or_follow(const wchar_t* device) {
    LPARAM probing;
    bool armed;
    CSerialProbe::Probe probe;
    receiver_identity identity;
    wchar_t configured[port_chars];
    {
        exclusive guard(g_follow.lock);
        probing = g_follow.probing;
        armed = g_follow.armed;
        probe = g_follow.probe;
        identity = g_follow.identity;
        std::wmemcpy(configured, g_follow.configured, port_chars);
    }
    const CSerial::EPort state = probe ? probe(device) : CSerial::CheckPort(device);
    if (state == CSerial::EPortAvailable || !armed) return state;

    port_device_list present;
    if (!present.reserve()) return state;
    list_port_devices(present);
    if (present.size() == 0) return state;
    const follow_choice choice = choose_followed_port(identity, configured, &present[0], present.size());
    if (choice.kind == follow_choice::none) return state;
    exclusive guard(g_follow.lock);
    if (g_follow.probing != probing) return state;
    g_follow.found_for = probing;
    g_follow.found_kind = choice.kind;
    copy_text(g_follow.found_port, choice.device->port, port_chars);
    return CSerial::EPortAvailable;
}

// The device interface path of an instance ID: "\\?\USB#VID_0403&PID_6001#A1B2C3#{86e0d1e0-...}".
bool path_is_of_device(const wchar_t* path, const wchar_t* instance_id) {
    if (!instance_id[0] || std::wcsncmp(path, L"\\\\?\\", 4) != 0) return false;
    const wchar_t* p = path + 4;
    for (const wchar_t* id = instance_id; *id; ++id, ++p) {
        const wchar_t expected = *id == L'\\' ? L'#' : upper(*id);
        if (upper(*p) != expected) return false;
    }
    return *p == L'#';
}

}  // namespace

void receiver_answered() {
    wchar_t port[port_chars];
    if (!g_receiver_window || !configured_port(port)) return;
    copy_text(g_listed_port, port, port_chars);
    g_listing_for = g_survey.Start(g_receiver_window, WM_KAVU_DEVICES, ++g_survey_number) ? listing_for::learning
                                                                                          : listing_for::nothing;
}

void follow_after_failed_open(const wchar_t* configured) {
    if (!g_receiver_window || !may_follow()) return;
    copy_text(g_listed_port, configured, port_chars);
    g_listing_for = g_survey.Start(g_receiver_window, WM_KAVU_DEVICES, ++g_survey_number) ? listing_for::following
                                                                                          : listing_for::nothing;
}

void handle_device_listing(LPARAM number) {
    port_device_list present;
    if (number != g_survey_number || !g_survey.Take(number, present)) return;
    const listing_for purpose = g_listing_for;
    g_listing_for = listing_for::nothing;
    wchar_t port[port_chars];
    // The port must still be the one listed for: a choice of the user's meanwhile wins.
    if (!configured_port(port) || !same_text(port, g_listed_port)) return;

    if (purpose == listing_for::learning) {
        if (!g_port.IsOpen()) return;
        const port_device* device = present.find_port(port);
        // A port of no device record (a pseudo-terminal, a driver that makes none) has no identity.
        if (!device || device->instance_id[0] == L'\0') return;
        receiver_identity learned{};
        copy_text(learned.instance_id, device->instance_id, receiver_identity::id_chars);
        copy_text(learned.hardware_id, device->hardware_id, receiver_identity::id_chars);
        copy_text(learned.friendly, device->friendly, receiver_identity::name_chars);
        copy_text(learned.last_port, device->port, port_chars);
        learned.vendor = device->vendor;
        learned.product = device->product;
        copy_text(g_open_device, device->instance_id, receiver_identity::id_chars);
        const receiver_identity& known = remembered_receiver();
        const bool same = std::wcscmp(known.instance_id, learned.instance_id) == 0 &&
                          std::wcscmp(known.hardware_id, learned.hardware_id) == 0 &&
                          std::wcscmp(known.friendly, learned.friendly) == 0 &&
                          std::wcscmp(known.last_port, learned.last_port) == 0 && known.vendor == learned.vendor &&
                          known.product == learned.product;
        if (!same) remember_receiver(learned);
        return;
    }
    if (purpose != listing_for::following || !cfg_enabled || g_port.IsOpen() || !may_follow()) return;
    const follow_choice choice =
        choose_followed_port(remembered_receiver(), port, present.size() ? &present[0] : nullptr, present.size());
    if (choice.kind == follow_choice::none) return;
    wchar_t to[port_chars];
    copy_text(to, choice.device->port, port_chars);
    if (use_followed_port(port, to, choice.kind)) open_port();
}

CSerialProbe::Probe arm_follow_probe(LPARAM probing, const wchar_t* configured, CSerialProbe::Probe probe) {
    exclusive guard(g_follow.lock);
    g_follow.probing = probing;
    g_follow.armed = may_follow();
    g_follow.probe = probe;
    g_follow.identity = remembered_receiver();
    copy_text(g_follow.configured, configured, port_chars);
    g_follow.found_for = 0;
    return &probe_or_follow;
}

bool take_followed_port(LPARAM probing) {
    wchar_t to[port_chars];
    wchar_t from[port_chars];
    follow_choice::kind_t kind;
    {
        exclusive guard(g_follow.lock);
        if (g_follow.found_for != probing || probing == 0) return false;
        g_follow.found_for = 0;
        kind = g_follow.found_kind;
        copy_text(to, g_follow.found_port, port_chars);
        copy_text(from, g_follow.configured, port_chars);
    }
    // Turned off, forgotten or chosen by hand since the probe looked.
    return may_follow() && use_followed_port(from, to, kind);
}

void port_chosen_by_hand() {
    wchar_t port[port_chars];
    if (!configured_port(port)) return;
    const receiver_identity& known = remembered_receiver();
    if (known.known() && !same_text(known.last_port, port)) forget_receiver();
    // A listing or probing that started for the earlier port follows nothing now.
    g_listing_for = listing_for::nothing;
    exclusive guard(g_follow.lock);
    g_follow.armed = false;
    g_follow.found_for = 0;
}

void note_open_port_device(const wchar_t* port) {
    const receiver_identity& known = remembered_receiver();
    if (known.known() && same_text(known.last_port, port))
        copy_text(g_open_device, known.instance_id, receiver_identity::id_chars);
    else
        g_open_device[0] = L'\0';
}

void forget_open_port_device() { g_open_device[0] = L'\0'; }

void start_device_watch() {
    if (g_device_registration || !g_receiver_window) return;
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = comport_interface;
    // Without it a re-plug is noticed at the recovery's next probe, as before.
    g_device_registration = g_win32.RegisterDeviceNotificationW(g_receiver_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void stop_device_watch() {
    const HDEVNOTIFY registration = g_device_registration;
    g_device_registration = nullptr;
    if (registration) g_win32.UnregisterDeviceNotification(registration);
    g_survey.Stop();
    g_listing_for = listing_for::nothing;
}

bool handle_device_change(WPARAM event, LPARAM data) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    if (event == DBT_DEVICEARRIVAL) {
        probe_lost_port_now();
        return false;
    }
    // The name runs to the end of the structure the system sent: bounded by its size.
    const std::size_t name_offset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header->dbch_size <= name_offset) return false;
    const std::size_t name_room = (header->dbch_size - name_offset) / sizeof(wchar_t);
    wchar_t path[CSerial::MaxDevicePath];
    std::size_t n = 0;
    for (; n + 1 < CSerial::MaxDevicePath && n < name_room && device->dbcc_name[n]; ++n) path[n] = device->dbcc_name[n];
    path[n] = L'\0';
    return g_port.IsOpen() && path_is_of_device(path, g_open_device);
}
