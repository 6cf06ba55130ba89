// A mark that one of the project's programs holds a serial port, which the others in the same Wine
// prefix see. Windows opens a COM port for one program at a time; Wine lets a second one open it, and
// the two then split the receiver's bytes between them. The mark lets kavu-host and kavu-monitor say
// so, and refuse, instead of showing codes in pieces.
#pragma once
#include <windows.h>

#include <string>

namespace kavu_host {

// The port name as the mark knows it: upper case, without a leading "\\.\", so that COM23, com23
// and \\.\COM23 are one port. Names the mark cannot take (empty, too long) give an empty key.
std::wstring port_key(const std::wstring& port);

// Who else holds the port's mark: "kavu-host (pid 42)", or empty when nobody does (or the name
// cannot be marked). A mark held by this process itself does not count.
std::string port_holder(const std::wstring& port);

// Holds the mark of one port while it is held; one port at a time.
class port_claim {
public:
    explicit port_claim(const char* program) : program_(program) {}
    ~port_claim() { release(); }
    port_claim(const port_claim&) = delete;
    port_claim& operator=(const port_claim&) = delete;

    // Marks the port as held by this process, giving up an earlier one first. When another program
    // holds it already, its mark stays (and is what others see); this process then holds nothing.
    void claim(const std::wstring& port);
    void release();
    const std::wstring& port() const { return port_; }

private:
    const char* program_;
    std::wstring port_;
    HANDLE mapping_ = nullptr;
};

}  // namespace kavu_host
