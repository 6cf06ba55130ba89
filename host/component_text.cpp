/*
 * Keeps a growing, zero-terminated text in one heap buffer. Growth goes through reserve, which
 * either swaps in a larger buffer or leaves everything as it was, so a failed request drops the
 * new text and keeps the old. While a buffer exists, length_ stays below capacity_. lock_buffer
 * hands out the raw bytes, and unlock_buffer must follow a write to them, because it measures the
 * length again.
 */
#include "component_text.h"

#include <cstring>
#include <new>

namespace {
t_size bounded_length(const char* text, t_size length) {
    if (!text) return 0;
    if (length == text_whole) return std::strlen(text);
    const void* end = std::memchr(text, '\0', length);
    return end ? static_cast<t_size>(static_cast<const char*>(end) - text) : length;
}
}  // namespace

bool component_text::reserve(t_size length) {
    // Strictly less, since the terminator needs a byte too: 63 characters fit in 64 bytes, while
    // 64 double the buffer to 128.
    if (length < capacity_) return true;
    if (length >= text_whole - 1) return false;
    t_size capacity = capacity_ ? capacity_ : 64;
    while (capacity <= length) capacity = capacity > text_whole / 2 ? length + 1 : capacity * 2;
    char* bigger = new (std::nothrow) char[capacity];
    if (!bigger) return false;
    if (data_) std::memcpy(bigger, data_, length_ + 1);
    else bigger[0] = '\0';
    delete[] data_;
    data_ = bigger;
    capacity_ = capacity;
    return true;
}

void component_text::add_string(const char* text, t_size length) {
    const t_size n = bounded_length(text, length);
    if (n == 0) return;
    // Subtracting on this side keeps length_ + n from wrapping round.
    if (n > text_whole - 2 - length_) return;
    // The text may be a part of this object's own (the player appending what it read from it).
    const bool own = data_ && text >= data_ && text < data_ + capacity_;
    // reserve may free the buffer that text points into, so the position is kept as an offset and
    // turned back into a pointer afterwards.
    const t_size offset = own ? static_cast<t_size>(text - data_) : 0;
    if (!reserve(length_ + n)) return;
    if (own) text = data_ + offset;
    std::memmove(data_ + length_, text, n);
    length_ += n;
    data_[length_] = '\0';
}

void component_text::set_string(const char* text, t_size length) {
    const t_size n = bounded_length(text, length);
    const bool own = data_ && text >= data_ && text < data_ + capacity_;
    if (own) {
        // A part of its own text: moved to the front.
        std::memmove(data_, text, n);
        length_ = n;
        data_[length_] = '\0';
        return;
    }
    if (!reserve(n)) return;
    // A null text arrives here with n at 0 and leaves an empty string.
    std::memcpy(data_, text ? text : "", n);
    length_ = n;
    data_[length_] = '\0';
}

void component_text::truncate(t_size length) {
    if (length >= length_) return;
    length_ = length;
    data_[length_] = '\0';
}

char* component_text::lock_buffer(t_size length) {
    if (!reserve(length)) return nullptr;
    // What the player does not write reads as the end of the text.
    std::memset(data_ + length_, 0, capacity_ - length_);
    return data_;
}

void component_text::unlock_buffer() {
    if (!data_) return;
    data_[capacity_ - 1] = '\0';
    length_ = std::strlen(data_);
}

void component_text::release() {
    delete[] data_;
    data_ = nullptr;
    length_ = capacity_ = 0;
}
