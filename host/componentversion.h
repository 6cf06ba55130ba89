// The version information that the player shows for a component.
#pragma once
#include "service_factory.h"
#include "text.h"

class componentversion : public service_base {
public:
    // {10BB3EBD-DDF7-4975-A3CC-23084829453E}
    static constexpr GUID class_guid = {0x10bb3ebd, 0xddf7, 0x4975, {0xa3, 0xcc, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3e}};

    // Each sets the text object's content to the text, whole.
    virtual void get_file_name(string_base& out) = 0;          // 3
    virtual void get_component_name(string_base& out) = 0;     // 4
    virtual void get_component_version(string_base& out) = 0;  // 5
    virtual void get_about_message(string_base& out) = 0;      // 6

protected:
    ~componentversion() = default;
};

componentversion* service_interface_probe(componentversion*);
