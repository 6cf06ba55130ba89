// The component's own text object, which the player's menu commands and groups fill. Free of Win32.
#pragma once
#include "text.h"

// Grows as needed; exhausted memory keeps the text it had (and lock_buffer answers null). Never throws.
class component_text final : public string_base {
public:
    component_text() = default;
    component_text(const component_text&) = delete;
    component_text& operator=(const component_text&) = delete;
    ~component_text() { delete[] data_; }

    void add_string(const char* text, t_size length) override;
    const char* get_ptr() const override { return data_ ? data_ : ""; }
    void set_string(const char* text, t_size length) override;
    void truncate(t_size length) override;
    t_size get_length() const override { return length_; }
    char* lock_buffer(t_size length) override;
    void unlock_buffer() override;

    // Gives the memory back.
    void release();

private:
    bool reserve(t_size length);  // room for length bytes and a terminator

    char* data_ = nullptr;
    t_size length_ = 0;
    t_size capacity_ = 0;  // bytes of data_, the terminator's included
};
