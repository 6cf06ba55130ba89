// The player's text object, which the component fills with version texts and the help address.
#pragma once
#include "types.h"

class string_base {
public:
    // The player's own positions; the component calls only set_string.
    virtual void add_string(const char* text, t_size length) = 0;         // 0
    virtual const char* get_ptr() const = 0;                              // 1
    virtual void set_string(const char* text, t_size length) = 0;         // 2

protected:
    ~string_base() = default;
};
