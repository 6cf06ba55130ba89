// Looking for the receiver among several ports at once, off the caller's thread.
#pragma once
#include "serial/port.h"

#include <cstddef>

// Opens each port of a list with the given line settings (DTR and RTS raised as set, since many
// receivers draw their power from them), writes the init string and watches up to WatchMs for "OK".
// At most MaxAtOnce ports are open at a time, each on a thread of its own, and each port is closed
// before its thread takes the next one. Each port's answer is posted as it comes:
// PostMessageW(window, message, index, MAKELPARAM(answer, number)), index being the port's place in the
// list given to Start, answer an EAnswer and number Start's; after the last, one more message with
// index == count and EAnswerFinished. As with CSerialScan, nothing ever waits for a thread: Stop only
// tells them (a watch under way ends at once, an open under way finishes by itself), nothing is posted
// once it has returned, and each thread keeps the code it runs loaded until it has left it.
class CSerialSearch {
public:
    enum EAnswer {
        EAnswerOk = 0,        // it answered "OK": a receiver
        EAnswerSilent = 1,    // it opened and took the init string, but said nothing of the kind
        EAnswerMissing = 2,   // there is no such port
        EAnswerInUse = 3,     // another handle holds it
        EAnswerFailed = 4,    // it opened, but is no serial port, or refused the line or the write
        EAnswerFinished = 5,  // the search is over (index == count)
    };

    // The line as the receiver's port is opened with it (see CSerial::Setup and SetupHandshaking).
    struct Line {
        long baud_rate;
        long data_bits;
        long parity;
        long stop_bits;
        int handshake;
        bool dtr;
        bool rts;
        DWORD startup_delay_ms;  // between the line's setup and the init string, as at the port's open
    };

    static constexpr size_t MaxPorts = 512;
    static constexpr size_t MaxAtOnce = 8;
    static constexpr size_t MaxInit = 256;  // bytes of the init string
    static constexpr DWORD WatchMs = 1000;
    static constexpr DWORD MaxStartupDelayMs = 10000;  // a longer delay is cut to this

    CSerialSearch() = default;
    CSerialSearch(const CSerialSearch&) = delete;
    CSerialSearch& operator=(const CSerialSearch&) = delete;
    // Goes only with the library, like a port object (see ~CSerialEx): tells the threads without a lock.
    ~CSerialSearch();

    // Stops a search under way first. A port whose name does not fit a device path answers
    // EAnswerFailed. False (and nothing started) for more than MaxPorts ports, an init string longer
    // than MaxInit, when memory runs out or no thread could be made.
    bool Start(const wchar_t* const* ports, size_t count, const Line& line, const char* init, size_t init_length,
               HWND window, UINT message, WORD number);
    // Nothing is posted once this has returned. Never waits for a thread.
    void Stop();

    static EAnswer AnswerOf(LPARAM lparam) { return static_cast<EAnswer>(LOWORD(lparam)); }
    static WORD NumberOf(LPARAM lparam) { return HIWORD(lparam); }

private:
    struct Search;
    Search* search_ = nullptr;
};
