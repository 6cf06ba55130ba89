// The player's console, and the component's host log that writes to every console the player offers.
#pragma once
#include "service.h"

class console_receiver : public service_base {
public:
    static const GUID class_guid;

    virtual void print(const char* text, t_size length) = 0;  // 3

protected:
    ~console_receiver() = default;
};

namespace host_log {

// Lines are dropped until the player declares its services available, and again after it withdraws them.
void set_services_available(bool available);
bool services_available();

// One line in the ANSI code page, to every console instance the player has.
void print(const char* line);
// The same, as "Error: " followed by the line.
void error(const char* line);

}  // namespace host_log
