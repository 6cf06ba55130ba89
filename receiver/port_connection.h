// Bringing the receiver's serial line up and down, with the settings read at the moment of use.
#pragma once
#include "serial/serial.h"

#include <windows.h>

void open_port();
// Also stops the probing for a lost port.
void close_port();

// A receiver whose device went away (an unplugged USB adapter, a computer that slept): the port is
// closed with one error line and, while Enabled stays on, probed quietly off the main thread; when a
// probe finds it openable again the port is opened as usual. A port that is lost again soon after
// such a reopen waits twice as long before the next probing, up to a limit, and the console says so
// once. Both run on the receiver window.
void handle_port_lost();
// A probing's message (WM_KAVU_PORT_BACK) with its number, and how often the probing could not post
// it before.
void handle_port_back(LPARAM probing, unsigned failed_posts = 0);
bool port_recovery_active();
// A COM port arrived while the port is lost: probe at once, the back-off started over.
void probe_lost_port_now();
// The kavu page stored a port that the user chose: it is the user's, so a remembered receiver last
// seen on another port is forgotten and nothing follows it; the port's next "OK" learns its device.
void port_chosen_by_hand();

// Sleep and resume, through the system's suspend and resume notification (Windows 8 on; elsewhere
// nothing is registered, and the recovery's probing covers a device that went away meanwhile). The
// system calls back on a thread of its own, which only records the event and posts WM_KAVU_POWER
// to the receiver window once; the window takes what was recorded on that message, at its next
// message of any kind, or on its power timer (should the post be refused). Started with the
// receiver window; stopped at quit and when the receiver window is destroyed, before it gives its
// reference to the library back, so that no callback reaches unloaded code. The stop ends the power
// state: nothing that the window takes after it opens the port.
void start_power_watch();
void stop_power_watch();
bool power_events_waiting();
void take_power_events();
// The receiver window's timer that looks for recorded power events.
constexpr UINT_PTR power_timer = 2;
// A suspend closes an open (or recovering) port quietly: no lost-port line and no back-off. The
// resume that follows reopens it, with the init string, about a second later, while Enabled is
// ticked; a port that is not there then is probed for as after a loss.
void handle_power_event(unsigned event);

// The waits of the recovery; tests shorten them.
struct recovery_timing {
    DWORD first_delay_ms = 1000;   // from the loss to the first probe
    DWORD probe_interval_ms = 1000;
    DWORD max_delay_ms = 60000;    // the longest wait that doubling reaches
    DWORD stable_ms = 10000;       // a port lost within this after a reopen is taken as flaky
    DWORD resume_delay_ms = 1000;  // from a resume to the reopen: the device settles first
};
extern recovery_timing g_recovery_timing;
// The probe of a lost port; tests stand in a slow device.
extern CSerialProbe::Probe g_port_probe;
