#include "receiver/port_connection.h"

#include "host/console.h"
#include "receiver/code_window.h"
#include "receiver/receiver.h"
#include "receiver/receiver_devices.h"
#include "settings/settings.h"
#include "settings/text_conversion.h"

#include <windows.h>

#include <cwchar>
#include <memory>

namespace {

// The startup delay comes from a field that takes whatever number is pasted into it. A negative one
// waits not at all, and no value makes the player's main thread sleep longer than this.
constexpr DWORD max_startup_delay_ms = 10000;

// The init string is written with the driver's write time-outs, which may be none. Under hardware
// flow control a device that never permits sending would then hold the player's main thread for
// good; after this long the write is cancelled, the count comes back short and the usual error line
// tells the user.
constexpr DWORD init_string_write_timeout_ms = 2000;

// Room for a formatted log line, terminator included; a longer line keeps its first 254 characters.
constexpr std::size_t log_line_chars = 255;

enum class line_kind { plain, error };

// Every line goes to the player's console, across whose call nothing on the heap may be held (an
// exception of the player's would pass this frame without freeing it): the texts live on the stack.
// The converted line has room for the widest ANSI code page's bytes of a whole formatted line.
void print_port_line(line_kind kind, const wchar_t* format, const wchar_t* port) {
    wchar_t line[log_line_chars];
    // _snwprintf leaves a line that does not fit unterminated; the last element terminates it.
    _snwprintf(line, log_line_chars - 1, format, port);
    line[log_line_chars - 1] = L'\0';
    char converted[4 * log_line_chars];
    if (!wide_to_ansi_into(line, converted, sizeof converted) && converted[0] == '\0') return;
    if (kind == line_kind::error) {
        host_log::error(converted);
    } else {
        host_log::print(converted);
    }
}

// After "can't open port", the two causes that a user can act on.
void say_why_it_did_not_open(LONG error, const wchar_t* port) {
    // No name is no device to look for: the open's end says that no port is chosen.
    if (port[0] == L'\0') return;
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        print_port_line(line_kind::error, L"foo_kavu: port %ls is in use by another program", port);
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        print_port_line(line_kind::error, L"foo_kavu: there is no port %ls", port);
        break;
    default: break;
    }
}

// cfg_port in UTF-16, on the stack for the same reason. A name too long for any device path is kept
// cut, for the lines, and marked, so that the cut name is never opened.
struct port_name {
    wchar_t text[CSerial::MaxDevicePath];
    bool whole;
    port_name() : whole(ansi_to_wide_into(cfg_port.get_ptr(), text, CSerial::MaxDevicePath)) {}
};

// The probing for a lost port, off the main thread: a probe opens and closes the device, which for
// some (an absent Bluetooth port) takes seconds, and the main thread is the player's.
CSerialProbe g_probe;
bool g_recovering = false;
// Each probing's message carries its number, so a message of an earlier one is known as stale.
LPARAM g_probing_number = 0;
// The wait before the next probing, doubled while the port keeps going away soon after it was
// reopened, so that a flaky device cannot keep the player busy opening it (each open waits the
// startup delay and the init string's write on the main thread).
DWORD g_recovery_delay_ms = 0;
bool g_backing_off = false;
// Whether, and when, the probing last opened the port again (an open by the user does not count).
bool g_reopened = false;
DWORD g_reopened_at = 0;

// The port was closed for a suspend; the resume reopens it.
bool g_suspended = false;

// The system's suspend and resume notification, and the window its callback posts to, which the
// callback reads on the system's thread.
suspend_resume_subscription g_power_subscription{};
HANDLE g_power_registration = nullptr;
HWND volatile g_power_window = nullptr;

// What the system reported and the receiver window has not taken yet. The callback only records it
// and posts once: a refused post is taken up by the window's power timer or at its next message,
// and nothing waits in the system's thread. A suspend after a resume not yet taken is what counts;
// a resume after a suspend not yet taken follows it.
constexpr LONG power_suspended = 1;
constexpr LONG power_resumed = 2;
volatile LONG g_power_pending = 0;
bool g_taking_power_events = false;

// Not long after a refused post (the queue was full) the window looks for itself.
constexpr UINT power_timer_ms = 1000;

ULONG CALLBACK on_power_event(void*, ULONG event, void*) {
    if (event == PBT_APMSUSPEND) {
        InterlockedExchange(&g_power_pending, power_suspended);
    } else if (event == PBT_APMRESUMESUSPEND || event == PBT_APMRESUMEAUTOMATIC) {
        InterlockedOr(&g_power_pending, power_resumed);
    } else {
        return 0;
    }
    const HWND window = g_power_window;
    if (window) g_win32.PostMessageW(window, WM_KAVU_POWER, 0, 0);
    return 0;
}

void start_probing(const wchar_t* port) {
    if (!g_receiver_window) return;
    ++g_probing_number;
    // Each probe also looks for the remembered receiver under another port name.
    g_recovering = g_probe.Start(port, g_receiver_window, WM_KAVU_PORT_BACK, g_probing_number, g_recovery_delay_ms,
                                 g_recovery_timing.probe_interval_ms,
                                 arm_follow_probe(g_probing_number, port, g_port_probe));
    // Nothing is left half-started: the next loss, or Enabled ticked again, starts over.
    if (!g_recovering)
        print_port_line(line_kind::error, L"foo_kavu: can't watch for port %ls to come back; tick Enabled again when it is", port);
}

// The wait before the next probing doubles, up to the limit; the console says once why.
void back_off(const wchar_t* port, const wchar_t* why) {
    const DWORD doubled = g_recovery_delay_ms * 2;
    g_recovery_delay_ms = doubled < g_recovery_timing.max_delay_ms ? doubled : g_recovery_timing.max_delay_ms;
    if (g_backing_off) return;
    g_backing_off = true;
    wchar_t format[160];
    const unsigned long tenths = (g_recovery_timing.max_delay_ms + 50) / 100;
    _snwprintf(format, sizeof format / sizeof format[0] - 1,
               tenths % 10 == 0 ? L"foo_kavu: port %%ls %ls; trying it less often (at most every %lu s)"
                                : L"foo_kavu: port %%ls %ls; trying it less often (at most every %lu.%lu s)",
               why, tenths / 10, tenths % 10);
    format[sizeof format / sizeof format[0] - 1] = L'\0';
    print_port_line(line_kind::plain, format, port);
}

void stop_port_recovery() {
    g_probe.Stop();
    g_recovering = false;
}

DWORD startup_delay_ms() {
    const int stored = cfg_startupdelay;
    if (stored <= 0) return 0;
    const DWORD delay = static_cast<DWORD>(stored);
    return delay < max_startup_delay_ms ? delay : max_startup_delay_ms;
}

}  // namespace

recovery_timing g_recovery_timing;
CSerialProbe::Probe g_port_probe = &CSerial::CheckPort;

void open_port() {
    const port_name port;
    const wchar_t* name = port.text;
    bool failed = false;

    close_port();
    g_suspended = false;
    // Only a reopen by the recovery, marked after this returns, counts as one.
    g_reopened = false;
    print_port_line(line_kind::plain, L"foo_kavu: opening port %ls", name);

    // The stored name is the label the page shows ("COM10", "CNCA0"); the open resolves it to the
    // device namespace (CSerial::DevicePath), while every line shows the label.
    g_port.SetPortLostMessage(WM_KAVU_PORT_LOST);
    // A busy main thread (the startup delay below, a busy player) must not find its queue filled
    // with notifications: one at a time, whose reader reads whatever came meanwhile.
    g_port.SetOneNotificationAtATime(true);
    // A code that arrives whole is then read in one go.
    g_port.SetArrivalSize(effective_code_length());
    const LONG opened = port.whole ? g_port.Open(name, g_receiver_window, WM_KAVU_PORT, 0, 0, 0) : ERROR_FILENAME_EXCED_RANGE;
    if (opened != 0) {
        print_port_line(line_kind::error, L"foo_kavu: can't open port %ls", name);
        say_why_it_did_not_open(opened, name);
        failed = true;
    }
    // The stored values go as they are: one that the line state cannot hold is refused, never cut.
    if (g_port.Setup(cfg_baudrate, cfg_databits, cfg_parity, cfg_stopbits) != 0) {
        print_port_line(line_kind::error, L"foo_kavu: can't modify port %ls settings", name);
        failed = true;
    }
    if (g_port.SetupHandshaking(cfg_handshake.get_value()) != 0) {
        print_port_line(line_kind::error, L"foo_kavu: can't modify port %ls handshake setting", name);
        failed = true;
    }

    // The line setup turned DTR and RTS control off; a configured line rises here.
    if (cfg_dtr) EscapeCommFunction(g_port.GetCommHandle(), SETDTR);
    if (cfg_rts) EscapeCommFunction(g_port.GetCommHandle(), SETRTS);

    g_code_window.capacity = effective_code_length();
    clear_code_window();

    Sleep(startup_delay_ms());

    g_last_command_time = 0;
    ok_received = false;

    const t_size init_length = cfg_initstring.length();
    if (init_length != 0) {
        DWORD written = 0;
        // A driver that fails the transfer is believed even when its count looks whole.
        const LONG result = g_port.Write(cfg_initstring.get_ptr(), static_cast<DWORD>(init_length), &written,
                                         nullptr, init_string_write_timeout_ms);
        if (result != 0 || written != init_length) {
            host_log::error("foo_kavu: error while sending initialization string");
            failed = true;
        }
    }

    if (!failed) print_port_line(line_kind::plain, L"foo_kavu: %ls opened successfully", name);
    // An emptied port field: every line above names no port, this one says why.
    else if (name[0] == L'\0') host_log::error("foo_kavu: no port is chosen");

    if (g_port.IsOpen()) {
        note_open_port_device(name);
    } else if (port.whole && (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND)) {
        // Not there: the remembered receiver may be under another name now.
        follow_after_failed_open(name);
    }
}

void close_port() {
    stop_port_recovery();
    forget_open_port_device();
    g_reopened = false;
    // Detaches the receiver window first, then ends the listener and closes the port; prints
    // nothing, but for a listener that did not end in time (a driver that ignores the cancel of its
    // read): the port is closed anyway and the user is told, as the device may stay busy.
    const bool was_open = g_port.IsOpen();
    if (g_port.Close() == ERROR_TIMEOUT && was_open) {
        const port_name port;
        print_port_line(line_kind::error, L"foo_kavu: port %ls did not stop in time; closed it anyway", port.text);
    }
    // A loss or a return reported before this close is about the port that is gone now; it must not
    // be taken for one of the next port.
    if (g_receiver_window) {
        MSG stale;
        while (PeekMessageW(&stale, g_receiver_window, WM_KAVU_PORT_LOST, WM_KAVU_PORT_BACK, PM_REMOVE)) {
        }
    }
}

void handle_port_lost() {
    if (!g_port.IsOpen()) return;
    const port_name port;
    print_port_line(line_kind::error, L"foo_kavu: lost port %ls", port.text);
    const bool soon_after_reopen =
        g_reopened && GetTickCount() - g_reopened_at < g_recovery_timing.stable_ms;
    close_port();
    // Only a port that was open and went away is retried; one that could not be opened is not.
    if (!cfg_enabled || !port.whole) return;
    if (soon_after_reopen) {
        back_off(port.text, L"keeps going away");
    } else {
        g_recovery_delay_ms = g_recovery_timing.first_delay_ms;
        g_backing_off = false;
    }
    start_probing(port.text);
}

void handle_port_back(LPARAM probing, unsigned failed_posts) {
    // Only the current probing's message counts, and only while the port is still closed: a stale
    // one must never reopen a working port (Wine does not refuse a second open of it).
    if (!g_recovering || probing != g_probing_number || g_port.IsOpen() || !cfg_enabled) return;
    g_recovering = false;
    if (failed_posts != 0) {
        const port_name port;
        print_port_line(line_kind::plain, L"foo_kavu: port %ls came back while the player was too busy to be told", port.text);
    }
    // What came back may be the receiver under another name: then that name is the port now.
    take_followed_port(probing);
    open_port();
    if (g_port.IsOpen()) {
        g_reopened = true;
        g_reopened_at = GetTickCount();
        return;
    }
    // It was there for the probe but does not open (each try prints its lines and waits the startup
    // delay on the main thread): counted like a loss soon after a reopen.
    const port_name port;
    if (!cfg_enabled || !port.whole) return;
    back_off(port.text, L"is there but does not open");
    start_probing(port.text);
}

bool port_recovery_active() { return g_recovering; }

void probe_lost_port_now() {
    if (!g_recovering || g_port.IsOpen() || !cfg_enabled) return;
    const port_name port;
    if (!port.whole) return;
    g_backing_off = false;
    g_recovery_delay_ms = 0;
    start_probing(port.text);
    g_recovery_delay_ms = g_recovery_timing.first_delay_ms;
}

void start_power_watch() {
    if (g_power_registration || !g_receiver_window) return;
    InterlockedExchange(&g_power_pending, 0);
    g_power_window = g_receiver_window;
    g_power_subscription.callback = on_power_event;
    g_power_subscription.context = nullptr;
    // Missing before Windows 8, and a stub that never calls back under Wine: nothing to say then.
    g_power_registration = g_win32.RegisterSuspendResumeNotification(&g_power_subscription, device_notify_callback);
    if (g_power_registration) g_win32.SetTimer(g_receiver_window, power_timer, power_timer_ms, nullptr);
}

// Also ends the power state: a resume that the window takes after this reopens nothing.
void stop_power_watch() {
    g_power_window = nullptr;
    const HANDLE registration = g_power_registration;
    g_power_registration = nullptr;
    if (registration) {
        g_win32.UnregisterSuspendResumeNotification(registration);
        if (g_receiver_window) KillTimer(g_receiver_window, power_timer);
    }
    InterlockedExchange(&g_power_pending, 0);
    g_suspended = false;
}

bool power_events_waiting() { return g_power_pending != 0; }

void take_power_events() {
    // Not again from within the handling (a close lets sent messages in): what comes meanwhile is
    // taken when the handling is done.
    if (g_taking_power_events || !g_power_registration) return;
    g_taking_power_events = true;
    // A quit from within the handling ends it.
    for (LONG pending; g_power_registration && (pending = InterlockedExchange(&g_power_pending, 0)) != 0;) {
        if (pending & power_suspended) handle_power_event(PBT_APMSUSPEND);
        if (pending & power_resumed) handle_power_event(PBT_APMRESUMEAUTOMATIC);
    }
    g_taking_power_events = false;
}

void handle_power_event(unsigned event) {
    if (event == PBT_APMSUSPEND) {
        // Only a port that the user has on: open, or lost and probed for.
        if (!cfg_enabled || (!g_port.IsOpen() && !g_recovering)) return;
        close_port();
        g_suspended = true;
        return;
    }
    // Both resume events may come, in either order: the first reopens.
    if (!g_suspended) return;
    g_suspended = false;
    if (!cfg_enabled || g_port.IsOpen()) return;
    const port_name port;
    if (!port.whole) return;
    print_port_line(line_kind::plain, L"foo_kavu: the computer resumed; reopening port %ls", port.text);
    // Reopened by the probing, which opens as after a loss and goes on probing while it is away.
    g_recovery_delay_ms = g_recovery_timing.resume_delay_ms;
    g_backing_off = false;
    start_probing(port.text);
    g_recovery_delay_ms = g_recovery_timing.first_delay_ms;
}
