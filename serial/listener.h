// A port with a listener thread, the only reader of the open port: it reads what arrives into a
// bounded buffer, from which Read hands the bytes out, and reports each arrival.
#pragma once
#include "serial/port.h"

class CSerialEx : public CSerial {
public:
    CSerialEx() = default;
    // Stops a listener that still runs without waiting for it; the listener then closes the port.
    ~CSerialEx() override;

    // Opens as CSerial does and starts the listener thread.
    LONG Open(const wchar_t* device, DWORD in_queue = 0, DWORD out_queue = 0) override;
    // Hands out the bytes the listener has read, in order; at once, 0 when none are waiting. Bytes
    // the listener could not take because the buffer was full wait in the driver until Read makes
    // room. A buffer that stays full for ReaderGraceMs with no Read (a reader that skips arrivals
    // with line errors, on a line that brings nothing else) is taken as unread: until the next Read
    // the listener goes on reading the line, dropping the oldest bytes for the new ones, reporting
    // each arrival and noticing a lost device.
    LONG Read(void* data, DWORD length, DWORD* read, OVERLAPPED* overlapped = nullptr,
              DWORD timeout_ms = INFINITE) override;
    // How many bytes Read would hand out now. Every byte the listener takes later is reported.
    DWORD BytesWaiting() const;
    // Stops the listener and closes the port. The listener ends within about a millisecond; should it
    // not end within CloseBoundMs (a driver that ignores the cancel of its read), the port is closed
    // anyway and the result is ERROR_TIMEOUT: the listener is left to end by itself and calls nothing
    // of this object any more. Must not be called from the listener itself (OnEvent, OnPortLost):
    // that gives ERROR_BUSY and changes nothing.
    LONG Close() override;

    // How many bytes the listener asks for when none are queued, at least 1 and at most BufferSize;
    // 1 until set. With the size of what the device sends at a time (a receiver's code), an arrival
    // completes one read as soon as it is whole; a shorter one is handed on after ArrivalGapMs of
    // quiet. Takes effect from the next read, also for an open port.
    void SetArrivalSize(DWORD bytes);

    // The most bytes the listener holds for Read; one read of the port takes at most this many.
    static constexpr DWORD BufferSize = 4096;
    static constexpr DWORD CloseBoundMs = 2000;
    // How long a full buffer waits for a Read before the line is watched again. Longer than a busy
    // player's main thread ever keeps a reader away from bytes it was told of.
    static constexpr DWORD ReaderGraceMs = 3000;

protected:
    bool OnListenerThread() const;

    // Both run on the listener thread, with the listener's lock held, and must not block or call
    // Close. A class that overrides them closes the port in its own destructor, before it goes.
    // Bytes arrived (EV_RXCHAR, with EV_BREAK or EV_ERR when the line reported them along), and the
    // line errors (CE_*) that came with them. Once per arrival, whether or not earlier bytes are read.
    virtual void OnEvent(DWORD events, DWORD errors) = 0;
    // A read failed while the port was not being closed: the device went away. The listener ends
    // right after (once nothing is owed, see RetryIn); the port stays open (with a dead handle) until
    // Close. A read that Windows aborted for a line error (fAbortOnError) is no loss: the listener
    // clears the error, reports it with the next arrival and reads on.
    virtual void OnPortLost(DWORD /*error*/) {}
    // Called by OnEvent, OnPortLost or OnRetry when what they had to hand on could not be (a refused
    // post): OnRetry is called after about ms, on the listener thread with its lock held, whatever
    // the line does meanwhile, and again for as long as it asks. After a loss the listener stays
    // until nothing is owed or the port is closed.
    void RetryIn(DWORD ms);
    // The same from the port object's own thread (never the listener's), with no lock of OnEvent's
    // held: OnRetry is called within about ms, whatever the listener waits for meanwhile.
    void RetrySoon(DWORD ms);
    virtual void OnRetry() {}

private:
    struct Listener;
    friend struct Listener;

    Listener* listener_ = nullptr;
    DWORD arrival_size_ = 1;
};
