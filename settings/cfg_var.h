// Persisted variables: module-wide objects with a GUID, a typed value and a default, kept by the
// player's configuration store between runs.
#pragma once
#include "host/guid.h"
#include "host/stream.h"

#include <cstring>

class cfg_var_reader {
public:
    cfg_var_reader* next_reader;
    // Takes the variable's value from its stored form; assigns only once the whole read succeeded.
    virtual void get_data_raw(stream_reader* source, t_uint32 size_hint, abort_callback& abort) = 0;

protected:
    cfg_var_reader() = default;
    ~cfg_var_reader() = default;
};

class cfg_var_writer {
public:
    cfg_var_writer* next_writer;
    virtual void set_data_raw(stream_writer* sink, abort_callback& abort) = 0;
    // Whether the variable has a record in the stored configuration now; one that is left out reads as
    // its initial value.
    virtual bool stored() const { return true; }

protected:
    cfg_var_writer() = default;
    ~cfg_var_writer() = default;
};

class cfg_var : public cfg_var_reader, public cfg_var_writer {
public:
    const GUID& get_guid() const { return guid_; }

    // The heads of the two lists; each runs from the variable constructed last to the first.
    static cfg_var_reader* reader_list;
    static cfg_var_writer* writer_list;

    // The stored configuration: one record (GUID, 32-bit length, stored form) per variable. A record of
    // no variable (a later build's setting) is kept as it came and written back after the variables'
    // records, as long as all such records of one load fit in unknown_bytes; one that does not is left out.
    static constexpr t_size unknown_bytes = 65536;
    static void config_write(stream_writer* stream, abort_callback& abort);
    static void config_read(stream_reader* stream, abort_callback& abort);

protected:
    explicit cfg_var(const GUID& guid);
    ~cfg_var() = default;

private:
    GUID guid_;
};

// A record of the component's own, after the fourteen. It is read from its whole payload, and a payload
// that this build cannot read (another version's, or a damaged one) is kept as it is and written back
// unchanged until the value is changed: a save after a downgrade, or after a damaged load, never costs
// the user the setting.
class cfg_kept_var : public cfg_var {
public:
    // The longest payload that is kept; one longer that cannot be read is left out of the next save.
    static constexpr t_uint32 max_kept_bytes = 65536;

    bool holds_kept() const { return kept_; }
    const unsigned char* kept_data() const { return kept_bytes_; }
    t_uint32 kept_length() const { return kept_ ? kept_length_ : 0; }

    void get_data_raw(stream_reader* source, t_uint32 size_hint, abort_callback& abort) final;
    void set_data_raw(stream_writer* sink, abort_callback& abort) final;
    bool stored() const final { return kept_ || value_stored(); }

protected:
    explicit cfg_kept_var(const GUID& guid) : cfg_var(guid) {}
    ~cfg_kept_var() = default;

    // Takes the value from a whole stored form; false, leaving the value as it is, for one it cannot read.
    virtual bool take_stored_form(const unsigned char* data, t_uint32 length) = 0;
    virtual void write_stored_form(stream_writer* sink, abort_callback& abort) = 0;
    // Whether the value itself has a record now.
    virtual bool value_stored() const = 0;
    // A payload was refused; why says whether it goes back unchanged at the next save (kept) or not.
    enum class refusal { kept, too_long, cut_short };
    virtual void refused(refusal why) = 0;

    // Every change of the value calls it: from then on the value is written, not the kept payload.
    void value_changed() { kept_ = false; }

private:
    // Left out of the constructor: the variables are module-wide, so it starts as zeros, unfilled.
    unsigned char kept_bytes_[max_kept_bytes];
    t_uint32 kept_length_ = 0;
    bool kept_ = false;
};

// An integer or boolean setting; stored as its value's bytes, little-endian.
template <class T>
class cfg_int_t : public cfg_var {
public:
    cfg_int_t(const GUID& guid, T initial) : cfg_var(guid), value_(initial) {}

    T get_value() const { return value_; }
    operator T() const { return value_; }
    cfg_int_t& operator=(T value) {
        value_ = value;
        return *this;
    }

    void get_data_raw(stream_reader* source, t_uint32 size_hint, abort_callback& abort) override;
    void set_data_raw(stream_writer* sink, abort_callback& abort) override;

private:
    T value_;
};

// The two kinds in use; their stored forms are defined once, in cfg_var.cpp.
extern template class cfg_int_t<bool>;
extern template class cfg_int_t<int>;

// A fixed-size record setting; stored as its bytes exactly.
template <class T>
class cfg_struct_t : public cfg_var {
public:
    cfg_struct_t(const GUID& guid, const T& initial) : cfg_var(guid), value_(initial) {}

    const T& get_value() const { return value_; }
    operator const T&() const { return value_; }
    cfg_struct_t& operator=(const T& value) {
        value_ = value;
        return *this;
    }

    void get_data_raw(stream_reader* source, t_uint32, abort_callback& abort) override {
        T local;
        source->read_object(&local, sizeof(T), abort);
        std::memcpy(&value_, &local, sizeof(T));
    }
    void set_data_raw(stream_writer* sink, abort_callback& abort) override {
        sink->write(&value_, sizeof(T), abort);
    }

private:
    T value_;
};

// A text setting in the ANSI code page; stored as its bytes without terminator or length.
class cfg_string : public cfg_var {
public:
    cfg_string(const GUID& guid, const char* initial);
    cfg_string(const cfg_string&) = delete;
    cfg_string& operator=(const cfg_string&) = delete;
    ~cfg_string();

    // Always terminated; the empty text when nothing is held.
    const char* get_ptr() const { return text_ ? text_ : ""; }
    t_size length() const { return length_; }
    // Replaces the text by a copy of a terminated text (null counts as empty). Keeps the old text if
    // memory runs out. The second form copies at most length bytes and stops at a NUL before that.
    void set_string(const char* text);
    void set_string(const char* text, t_size length);

    void get_data_raw(stream_reader* source, t_uint32 size_hint, abort_callback& abort) override;
    void set_data_raw(stream_writer* sink, abort_callback& abort) override;

private:
    char* text_ = nullptr;
    t_size length_ = 0;
};
