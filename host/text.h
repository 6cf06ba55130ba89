// The player's text object: the player hands one to the component to fill (version texts, the help
// address), and the component hands its own to the player's menu commands to fill (component_text).
// It has no virtual destructor: neither side deletes the other's.
#pragma once
#include "types.h"

class string_base {
public:
    // A length of text_whole means "up to the terminator"; otherwise at most length bytes, ending early
    // at a NUL.
    virtual void add_string(const char* text, t_size length) = 0;         // 0
    virtual const char* get_ptr() const = 0;                              // 1
    virtual void set_string(const char* text, t_size length) = 0;         // 2
    // Keeps the first length bytes (all of them when there are fewer).
    virtual void truncate(t_size length) = 0;                             // 3
    virtual t_size get_length() const = 0;                                // 4
    // Room for length bytes and a terminator, written in place; unlock_buffer takes the text up to its
    // terminator.
    virtual char* lock_buffer(t_size length) = 0;                         // 5
    virtual void unlock_buffer() = 0;                                     // 6

protected:
    ~string_base() = default;
};
