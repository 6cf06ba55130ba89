#include "settings/cfg_var.h"

#include "host/exceptions.h"

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

// Constant-initialised, so they are null before any variable's constructor runs, whatever the order in
// which the module's files are initialised.
cfg_var_reader* cfg_var::reader_list = nullptr;
cfg_var_writer* cfg_var::writer_list = nullptr;

cfg_var::cfg_var(const GUID& guid) : guid_(guid) {
    next_reader = reader_list;
    reader_list = this;
    next_writer = writer_list;
    writer_list = this;
}

namespace {

constexpr t_size guid_bytes = 16;
constexpr t_size length_bytes = 4;

void put_u16(unsigned char* out, std::uint16_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint16_t get_u16(const unsigned char* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

std::uint32_t get_u32(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// The standard GUID byte layout: Data1 as 32 bits and Data2, Data3 as 16 bits, each little-endian,
// then Data4 as written. Spelled out so that the stored form does not depend on the build machine.
void put_guid_bytes(unsigned char* out, const GUID& guid) {
    put_u32(out, guid.Data1);
    put_u16(out + 4, guid.Data2);
    put_u16(out + 6, guid.Data3);
    for (int i = 0; i < 8; ++i) out[8 + i] = guid.Data4[i];
}

GUID guid_from_bytes(const unsigned char* in) {
    GUID guid;
    guid.Data1 = get_u32(in);
    guid.Data2 = get_u16(in + 4);
    guid.Data3 = get_u16(in + 6);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = in[8 + i];
    return guid;
}

// A growable memory buffer: the stored configuration is built in one before any of it goes to the
// player's stream, and a text payload is read into one.
class config_buffer : public stream_writer {
public:
    // As a variable's byte sink. The abort signal is not asked here: a write ended inside the
    // component could only return normally, which the player takes for a finished save.
    void write(const void* buffer, t_size bytes, abort_callback&) override { append(buffer, bytes); }

    void append(const void* buffer, t_size bytes) {
        if (bytes == 0) return;
        reserve(bytes);
        std::memcpy(data_.get() + length_, buffer, bytes);
        length_ += bytes;
    }
    // Room for at least more bytes after the current length.
    void reserve(t_size more) {
        if (more > capacity_ - length_) grow(more);
    }
    void set_length(t_size length) { length_ = length; }
    void clear() { length_ = 0; }
    // Gives the memory back.
    void release() {
        data_.reset();
        length_ = capacity_ = 0;
    }
    unsigned char* data() { return data_.get(); }
    t_size length() const { return length_; }

private:
    // A payload's length is stored in 32 bits, and no buffer needs more than that plus a header.
    static constexpr t_size max_length = static_cast<t_size>(UINT32_MAX);

    // Exhausted memory is the one failure of this layer that is not the stream's or the abort's.
    void grow(t_size more) {
        if (more > max_length - length_) throw std::bad_alloc();
        const t_size wanted = length_ + more;
        t_size capacity = capacity_ ? capacity_ : 256;
        while (capacity < wanted) capacity = capacity > max_length / 2 ? wanted : capacity * 2;
        std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[capacity]);
        if (!bigger) throw std::bad_alloc();
        if (length_) std::memcpy(bigger.get(), data_.get(), length_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<unsigned char[]> data_;
    t_size length_ = 0;
    t_size capacity_ = 0;
};

// The player's stream operations throw the player's own exceptions, which pass through the component's
// frames without running their destructors. So no frame holds a heap block across such a call: the
// buffers are module-wide, reused by the next operation and freed once one has completed.
config_buffer g_configuration;  // the whole stored configuration being written
config_buffer g_text;           // a text setting's payload being read

// One record's payload as a byte source of its own: the variable cannot read into the next record, and
// what it leaves unread is known, so that it can be skipped.
class payload_view : public stream_reader {
public:
    payload_view(stream_reader* stream, t_uint32 length) : stream_(stream), left_(length) {}

    t_uint64 left() const { return left_; }

    t_size read(void* buffer, t_size bytes, abort_callback& abort) override {
        const t_size wanted = bytes < left_ ? bytes : static_cast<t_size>(left_);
        if (wanted == 0) return 0;
        const t_size got = stream_->read(buffer, wanted, abort);
        left_ -= got;
        // The stream ended inside the payload: the record is damaged, and a variable must not take
        // the part of it that arrived as its whole stored form.
        if (got < wanted) throw exception_io_data_truncation();
        return got;
    }

    void read_object(void* buffer, t_size bytes, abort_callback& abort) override {
        if (bytes > left_) throw exception_io_data_truncation();
        stream_->read_object(buffer, bytes, abort);
        left_ -= bytes;
    }

    t_uint64 skip(t_uint64 bytes, abort_callback& abort) override {
        const t_uint64 wanted = bytes < left_ ? bytes : left_;
        if (wanted == 0) return 0;
        const t_uint64 got = stream_->skip(wanted, abort);
        left_ -= got;
        if (got < wanted) throw exception_io_data_truncation();
        return got;
    }

    void skip_object(t_uint64 bytes, abort_callback& abort) override {
        if (bytes > left_) throw exception_io_data_truncation();
        stream_->skip_object(bytes, abort);
        left_ -= bytes;
    }

private:
    stream_reader* stream_;
    t_uint64 left_;
};

// The variable that owns a GUID; null for a GUID of no variable (a setting of another build).
cfg_var* find_variable(const GUID& guid) {
    for (cfg_var_reader* reader = cfg_var::reader_list; reader; reader = reader->next_reader) {
        // Only cfg_var links itself into the list.
        cfg_var* var = static_cast<cfg_var*>(reader);
        if (guid_equal(var->get_guid(), guid)) return var;
    }
    return nullptr;
}

// The records of no variable from the last load, back to back as they came (GUID, length, payload).
// A fixed space: it is module-wide like the buffers above, and a record needs no heap block of its own.
unsigned char g_unknown[cfg_var::unknown_bytes];
t_size g_unknown_length = 0;

// Keeps a record of no variable if it fits in what is left, and skips it otherwise.
void keep_unknown(stream_reader* stream, const unsigned char* guid, t_uint32 length, abort_callback& abort) {
    const t_size room = cfg_var::unknown_bytes - g_unknown_length;
    if (room < guid_bytes + length_bytes || length > room - guid_bytes - length_bytes) {
        if (length != 0) stream->skip_object(length, abort);
        return;
    }
    unsigned char* record = g_unknown + g_unknown_length;
    std::memcpy(record, guid, guid_bytes);
    put_u32(record + guid_bytes, length);
    payload_view view(stream, length);
    try {
        t_size got = 0;
        while (got < length) {
            const t_size n = view.read(record + guid_bytes + length_bytes + got, length - got, abort);
            if (n == 0) break;
            got += n;
        }
    } catch (const exception_io_data&) {
        // The configuration ends inside the payload; the skip below lets the stream say so.
    }
    if (view.left() != 0) {
        // A part of a record is not kept.
        stream->skip_object(view.left(), abort);
        return;
    }
    g_unknown_length += guid_bytes + length_bytes + length;
}

}  // namespace

void cfg_var::config_write(stream_writer* stream, abort_callback& abort) {
    // The whole configuration is built first, so that exhausted memory inside the component stops
    // the write before its first byte reaches the player: the player never gets a part of the
    // records to take for the whole. An abort is left to the player's stream, in its one write:
    // stopping here could only return normally with nothing written, and the player would store
    // that as the configuration (every setting and learned code lost). The stream's own abort is
    // the player's exception, which the player expects.
    config_buffer& out = g_configuration;
    out.clear();
    for (cfg_var_writer* writer = writer_list; writer; writer = writer->next_writer) {
        if (!writer->stored()) continue;
        const t_size record = out.length();
        out.reserve(guid_bytes + length_bytes);
        out.set_length(record + guid_bytes + length_bytes);
        writer->set_data_raw(&out, abort);

        const t_size payload = out.length() - record - guid_bytes - length_bytes;
        if (payload > UINT32_MAX) throw std::bad_alloc();
        put_guid_bytes(out.data() + record, static_cast<cfg_var*>(writer)->get_guid());
        put_u32(out.data() + record + guid_bytes, static_cast<std::uint32_t>(payload));
    }
    out.append(g_unknown, g_unknown_length);
    stream->write(out.data(), out.length(), abort);
    out.release();
}

void cfg_var::config_read(stream_reader* stream, abort_callback& abort) {
    // The records of no variable are those of this configuration.
    g_unknown_length = 0;
    for (;;) {
        unsigned char guid[guid_bytes];
        if (stream->read(guid, sizeof guid, abort) < sizeof guid) return;  // the configuration has ended
        unsigned char length_field[length_bytes];
        stream->read_object(length_field, sizeof length_field, abort);
        const t_uint32 length = get_u32(length_field);

        cfg_var* var = find_variable(guid_from_bytes(guid));
        if (!var) {
            keep_unknown(stream, guid, length, abort);
            continue;
        }

        payload_view view(stream, length);
        try {
            var->get_data_raw(&view, length, abort);
        } catch (const exception_io_data&) {
            // A damaged record: the variable keeps its value, since it assigns only after a whole read.
        }
        if (view.left() != 0) stream->skip_object(view.left(), abort);
    }
}

// --- records of the component's own -------------------------------------------------------------

void cfg_kept_var::get_data_raw(stream_reader* source, t_uint32 size_hint, abort_callback& abort) {
    // Whatever was kept before, this record now decides.
    kept_ = false;
    // The size hint is the payload's length; the load skips what a refusal leaves unread.
    if (size_hint > max_kept_bytes) {
        refused(refusal::too_long);
        return;
    }
    t_uint32 got = 0;
    try {
        // Read straight into the kept bytes: no heap block is held across the player's stream calls.
        while (got < size_hint) {
            const t_size n = source->read(kept_bytes_ + got, size_hint - got, abort);
            if (n == 0) break;
            got += static_cast<t_uint32>(n);
        }
    } catch (const exception_io_data&) {
        // The configuration ends inside the payload: there is no whole record to keep.
        refused(refusal::cut_short);
        throw;
    }
    if (got != size_hint) {
        refused(refusal::cut_short);
        return;
    }
    if (take_stored_form(kept_bytes_, got)) return;
    kept_length_ = got;
    kept_ = true;
    refused(refusal::kept);
}

void cfg_kept_var::set_data_raw(stream_writer* sink, abort_callback& abort) {
    if (kept_) {
        if (kept_length_ != 0) sink->write(kept_bytes_, kept_length_, abort);
        return;
    }
    write_stored_form(sink, abort);
}

// --- integer and boolean settings ----------------------------------------------------------------

template <class T>
void cfg_int_t<T>::get_data_raw(stream_reader* source, t_uint32, abort_callback& abort) {
    if constexpr (std::is_same_v<T, bool>) {
        unsigned char byte;
        source->read_object(&byte, 1, abort);
        value_ = byte != 0;
    } else {
        static_assert(std::is_integral_v<T> && sizeof(T) == 4, "an integer setting is stored in 32 bits");
        unsigned char bytes[4];
        source->read_object(bytes, sizeof bytes, abort);
        value_ = static_cast<T>(get_u32(bytes));
    }
}

template <class T>
void cfg_int_t<T>::set_data_raw(stream_writer* sink, abort_callback& abort) {
    if constexpr (std::is_same_v<T, bool>) {
        const unsigned char byte = value_ ? 1 : 0;
        sink->write(&byte, 1, abort);
    } else {
        unsigned char bytes[4];
        put_u32(bytes, static_cast<std::uint32_t>(value_));
        sink->write(bytes, sizeof bytes, abort);
    }
}

template class cfg_int_t<bool>;
template class cfg_int_t<int>;

// --- text settings -------------------------------------------------------------------------------

cfg_string::cfg_string(const GUID& guid, const char* initial) : cfg_var(guid) { set_string(initial); }

cfg_string::~cfg_string() { delete[] text_; }

void cfg_string::set_string(const char* text) { set_string(text, text_whole); }

void cfg_string::set_string(const char* text, t_size length) {
    if (!text) length = 0;
    t_size used = 0;
    while (used < length && text[used] != '\0') ++used;
    if (used == 0) {
        delete[] text_;
        text_ = nullptr;
        length_ = 0;
        return;
    }
    if (used == SIZE_MAX) return;
    // Copied before the old text goes, so a text taken from this setting itself stays valid.
    char* copy = new (std::nothrow) char[used + 1];
    if (!copy) return;
    std::memcpy(copy, text, used);
    copy[used] = '\0';
    delete[] text_;
    text_ = copy;
    length_ = used;
}

void cfg_string::get_data_raw(stream_reader* source, t_uint32, abort_callback& abort) {
    // The payload's length is not needed: the text is read in pieces until a piece comes back short.
    constexpr t_size piece = 256;
    config_buffer& text = g_text;
    text.clear();
    for (;;) {
        // Out of memory ends the read: the setting keeps its text and the record is skipped.
        try {
            text.reserve(piece);
        } catch (const std::bad_alloc&) {
            text.release();
            return;
        }
        const t_size got = source->read(text.data() + text.length(), piece, abort);
        text.set_length(text.length() + got);
        if (got != piece) break;
    }
    // Texts hold no NUL byte; set_string takes a damaged payload with one up to the NUL.
    set_string(reinterpret_cast<const char*>(text.data()), text.length());
    text.release();
}

void cfg_string::set_data_raw(stream_writer* sink, abort_callback& abort) {
    if (length_ != 0) sink->write(text_, length_, abort);
}
