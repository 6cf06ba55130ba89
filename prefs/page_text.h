// A text and a list of the pages' own, for the rows, labels and console lines that the Buttons page
// makes. The run time's string and vector would link their whole instantiations into the DLL, with
// their paths that throw (length errors and bad_alloc) and the run time's reporting of a throw that
// nothing caught; these throw nothing. When memory runs out a text keeps what it had, so a line
// shown is cut short, and a list refuses the item. Free of Win32.
#pragma once
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

class page_text {
public:
    page_text() = default;
    page_text(const char* text) { append(text, std::strlen(text)); }
    page_text(const char* text, std::size_t length) { append(text, length); }
    page_text(const page_text& other) { append(other.data_, other.size_); }
    page_text(page_text&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    page_text& operator=(const page_text& other) {
        if (this != &other) {
            size_ = 0;
            if (data_) data_[0] = '\0';
            append(other.data_, other.size_);
        }
        return *this;
    }
    page_text& operator=(page_text&& other) noexcept {
        if (this != &other) {
            delete[] data_;
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }
    ~page_text() { delete[] data_; }

    // Always terminated; the empty text when it holds nothing.
    const char* data() const { return data_ ? data_ : ""; }
    const char* c_str() const { return data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The text may be this one's own. Out of line: every line that the page makes calls it.
    page_text& append(const char* text, std::size_t length);
    page_text& operator+=(const page_text& more) { return append(more.data_, more.size_); }
    page_text& operator+=(const char* more) { return append(more, std::strlen(more)); }

    friend page_text operator+(page_text a, const page_text& b) { return std::move(a += b); }
    friend page_text operator+(page_text a, const char* b) { return std::move(a += b); }
    // Byte by byte, then the shorter first: the order the page sorts its commands in.
    friend bool operator<(const page_text& a, const page_text& b);

private:
    // Far beyond any text of a page, and small enough that no size below overflows.
    static constexpr std::size_t max_size = 1u << 24;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes of data_, the terminator's included
};

// A list that grows as items are added; an item that finds no memory is refused (push_back answers
// false) and the list stays as it was. Items need a default constructor and a move assignment that
// throws nothing.
template <typename T>
class page_list {
public:
    page_list() = default;
    page_list(const page_list&) = delete;
    page_list& operator=(const page_list&) = delete;
    ~page_list() { delete[] items_; }

    bool push_back(const T& item) {
        if (size_ == capacity_) {
            const std::size_t capacity = capacity_ ? capacity_ * 2 : 16;
            T* bigger = new (std::nothrow) T[capacity];
            if (!bigger) return false;
            for (std::size_t i = 0; i < size_; ++i) bigger[i] = std::move(items_[i]);
            delete[] items_;
            items_ = bigger;
            capacity_ = capacity;
        }
        items_[size_++] = item;
        return true;
    }
    // Gives every item and the memory back.
    void clear() {
        delete[] items_;
        items_ = nullptr;
        size_ = capacity_ = 0;
    }

    // Sorts the items from first on by less, equal ones kept in their order: an insertion with a
    // binary search, so few comparisons, and a small fraction of the code of the run time's stable
    // sort. Its moves grow with the square of the count; a page's few thousand at most take
    // milliseconds.
    template <typename Less>
    void stable_sort_from(std::size_t first, Less less) {
        for (std::size_t i = first + 1; i < size_; ++i) {
            std::size_t low = first;
            std::size_t high = i;
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (less(items_[i], items_[middle])) high = middle;
                else low = middle + 1;
            }
            if (low == i) continue;
            T moving = std::move(items_[i]);
            for (std::size_t j = i; j > low; --j) items_[j] = std::move(items_[j - 1]);
            items_[low] = std::move(moving);
        }
    }

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }

private:
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
