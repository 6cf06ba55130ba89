// Bringing the receiver's serial line up and down, with the settings read at the moment of use.
#pragma once

void open_port();
// Also stops the probing for a lost port.
void close_port();

// A receiver whose device went away (an unplugged USB adapter, a computer that slept): the port is
// closed with one error line and, while Enabled stays on, probed quietly once a second; when the
// probe finds it openable again the port is opened as usual. Both run on the receiver window.
void handle_port_lost();
void handle_recovery_timer();
bool port_recovery_active();
