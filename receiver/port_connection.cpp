#include "receiver/port_connection.h"

#include "host/console.h"
#include "receiver/code_window.h"
#include "receiver/receiver.h"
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

// cfg_port in UTF-16, on the stack for the same reason. A name too long for any device path is kept
// cut, for the lines, and marked, so that the cut name is never opened.
struct port_name {
    wchar_t text[CSerial::MaxDevicePath];
    bool whole;
    port_name() : whole(ansi_to_wide_into(cfg_port.get_ptr(), text, CSerial::MaxDevicePath)) {}
};

// How often a lost port is probed; the probe opens and closes the device, nothing more.
constexpr UINT recovery_probe_interval_ms = 1000;
bool g_recovering = false;

void start_port_recovery() {
    if (!g_receiver_window) return;
    if (SetTimer(g_receiver_window, recovery_timer_id, recovery_probe_interval_ms, nullptr)) g_recovering = true;
}

void stop_port_recovery() {
    if (!g_recovering) return;
    KillTimer(g_receiver_window, recovery_timer_id);
    g_recovering = false;
}

DWORD startup_delay_ms() {
    const int stored = cfg_startupdelay;
    if (stored <= 0) return 0;
    const DWORD delay = static_cast<DWORD>(stored);
    return delay < max_startup_delay_ms ? delay : max_startup_delay_ms;
}

}  // namespace

void open_port() {
    const port_name port;
    const wchar_t* name = port.text;
    bool failed = false;

    close_port();
    print_port_line(line_kind::plain, L"foo_kavu: opening port %ls", name);

    // The stored name is the label the page shows ("COM10", "CNCA0"); the open resolves it to the
    // device namespace (CSerial::DevicePath), while every line shows the label.
    g_port.SetPortLostMessage(WM_KAVU_PORT_LOST);
    if (!port.whole || g_port.Open(name, g_receiver_window, WM_KAVU_PORT, 0, 0, 0) != 0) {
        print_port_line(line_kind::error, L"foo_kavu: can't open port %ls", name);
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
        g_port.Write(cfg_initstring.get_ptr(), static_cast<DWORD>(init_length), &written, nullptr,
                     init_string_write_timeout_ms);
        if (written != init_length) {
            host_log::error("foo_kavu: error while sending initialization string");
            failed = true;
        }
    }

    if (!failed) print_port_line(line_kind::plain, L"foo_kavu: %ls opened successfully", name);
}

void close_port() {
    stop_port_recovery();
    // Detaches the receiver window first, then waits for the listener to end; prints nothing.
    g_port.Close();
    // A loss reported just before this close is about the port that is gone now; it must not be
    // taken for one of the next port. The listener has ended, so nothing more can arrive.
    if (g_receiver_window) {
        MSG stale;
        while (PeekMessageW(&stale, g_receiver_window, WM_KAVU_PORT_LOST, WM_KAVU_PORT_LOST, PM_REMOVE)) {
        }
    }
}

void handle_port_lost() {
    if (!g_port.IsOpen()) return;
    const port_name port;
    print_port_line(line_kind::error, L"foo_kavu: lost port %ls", port.text);
    close_port();
    // Only a port that was open and went away is retried; one that could not be opened is not.
    if (cfg_enabled) start_port_recovery();
}

void handle_recovery_timer() {
    if (!cfg_enabled) {
        stop_port_recovery();
        return;
    }
    const port_name port;
    if (!port.whole || CSerial::CheckPort(port.text) != CSerial::EPortAvailable) return;
    // open_port closes first, which ends the probing; a port that still does not open is probed on.
    open_port();
    if (!g_port.IsOpen() && cfg_enabled) start_port_recovery();
}

bool port_recovery_active() { return g_recovering; }
