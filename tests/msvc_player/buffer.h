// A growable byte buffer that owns its memory (the stand-in has no standard library of its own).
#pragma once
#include "report.h"

class byte_buffer {
public:
    byte_buffer() = default;
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;
    ~byte_buffer() { free(data_); }

    const unsigned char* data() const { return data_; }
    unsigned char* data() { return data_; }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

    void append(const void* bytes, size_t count) {
        if (count == 0) return;
        reserve(size_ + count);
        memcpy(data_ + size_, bytes, count);
        size_ += count;
    }
    void append_byte(unsigned char byte) { append(&byte, 1); }
    void append_u32(unsigned int value) {  // little-endian
        unsigned char bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        append(bytes, 4);
    }
    void append_copy(const byte_buffer& other) { append(other.data_, other.size_); }
    // Cuts the contents to their first count bytes.
    void truncate(size_t count) {
        if (count < size_) size_ = count;
    }
    // The contents as a terminated text (a NUL is kept past the end, not counted).
    const char* text() {
        reserve(size_ + 1);
        data_[size_] = '\0';
        return reinterpret_cast<const char*>(data_);
    }

private:
    void reserve(size_t wanted) {
        if (wanted <= capacity_) return;
        size_t capacity = capacity_ ? capacity_ : 64;
        while (capacity < wanted) capacity *= 2;
        void* bigger = realloc(data_, capacity);
        // A test program that runs out of memory cannot go on with a meaningful result.
        if (!bigger) {
            say("msvc_player: out of memory (%I64u bytes wanted)", static_cast<unsigned long long>(capacity));
            exit(70);
        }
        data_ = static_cast<unsigned char*>(bigger);
        capacity_ = capacity;
    }

    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
