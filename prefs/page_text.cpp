#include "prefs/page_text.h"

page_text& page_text::append(const char* text, std::size_t length) {
    if (length == 0) return *this;
    if (!data_ || length >= capacity_ - size_) {
        if (length > max_size - size_) return *this;
        std::size_t capacity = capacity_ ? capacity_ : 16;
        while (capacity < size_ + length + 1) capacity *= 2;
        char* bigger = new (std::nothrow) char[capacity];
        if (!bigger) return *this;
        // Copied before the old bytes go, which the text may be.
        if (size_) std::memcpy(bigger, data_, size_);
        std::memcpy(bigger + size_, text, length);
        delete[] data_;
        data_ = bigger;
        capacity_ = capacity;
    } else {
        std::memmove(data_ + size_, text, length);
    }
    size_ += length;
    data_[size_] = '\0';
    return *this;
}

bool operator<(const page_text& a, const page_text& b) {
    const std::size_t common = a.size_ < b.size_ ? a.size_ : b.size_;
    const int order = common ? std::memcmp(a.data_, b.data_, common) : 0;
    return order < 0 || (order == 0 && a.size_ < b.size_);
}
