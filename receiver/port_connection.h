// Bringing the receiver's serial line up and down, with the settings read at the moment of use.
#pragma once

void open_port();
void close_port();
