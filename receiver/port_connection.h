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

// The waits of the recovery; tests shorten them.
struct recovery_timing {
    DWORD first_delay_ms = 1000;   // from the loss to the first probe
    DWORD probe_interval_ms = 1000;
    DWORD max_delay_ms = 60000;    // the longest wait that doubling reaches
    DWORD stable_ms = 10000;       // a port lost within this after a reopen is taken as flaky
};
extern recovery_timing g_recovery_timing;
// The probe of a lost port; tests stand in a slow device.
extern CSerialProbe::Probe g_port_probe;
