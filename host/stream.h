// The player's byte streams and abort signal, as handed to the configuration operations.
#pragma once
#include "types.h"

class abort_callback {
public:
    virtual bool is_aborting() const = 0;  // 0

    // Throws exception_aborted once the player has signalled abort.
    void check() const;

protected:
    ~abort_callback() = default;
};

class stream_writer {
public:
    virtual void write(const void* buffer, t_size bytes, abort_callback& abort) = 0;  // 0

protected:
    ~stream_writer() = default;
};

class stream_reader {
public:
    // Reads up to bytes and returns how many arrived; fewer only at the end of the stream.
    virtual t_size read(void* buffer, t_size bytes, abort_callback& abort) = 0;  // 0
    // Reads exactly bytes, or throws a data error (exception_io_data or derived).
    virtual void read_object(void* buffer, t_size bytes, abort_callback& abort) = 0;  // 1
    // Skips up to bytes and returns how many were skipped.
    virtual t_uint64 skip(t_uint64 bytes, abort_callback& abort) = 0;  // 2
    // Skips exactly bytes, or throws.
    virtual void skip_object(t_uint64 bytes, abort_callback& abort) = 0;  // 3

protected:
    ~stream_reader() = default;
};
