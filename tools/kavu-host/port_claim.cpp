/*
 * Marks a port as held through a small named block of shared memory. claim() creates the block and
 * writes this process's id and program name; port_holder() opens it by the same name and reads
 * them back. Both build that name from port_key(), so every spelling of a port leads to one block.
 * The system drops the block with its last handle, so a mark also goes when its process ends
 * without calling release().
 */
#include "tools/kavu-host/port_claim.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace kavu_host {

namespace {

// What a mark holds: the holder's process id and program name.
struct mark_record {
    DWORD pid;
    char program[28];
};

constexpr std::size_t max_port_chars = 200;

std::wstring mark_name(const std::wstring& key) {
    // Backslashes are the object namespace's separators; a port name rarely has one after its
    // prefix, but one must not make the name a path.
    std::wstring name = L"Local\\kavu-port-";
    for (wchar_t c : key) name += c == L'\\' ? L'/' : c;
    return name;
}

}  // namespace

std::wstring port_key(const std::wstring& port) {
    std::wstring name = port.compare(0, 4, L"\\\\.\\") == 0 ? port.substr(4) : port;
    if (name.empty() || name.size() > max_port_chars) return {};
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
}

std::string port_holder(const std::wstring& port) {
    const std::wstring key = port_key(port);
    if (key.empty()) return {};
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, mark_name(key).c_str());
    if (!mapping) return {};
    std::string holder;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(mark_record))) {
        mark_record record;
        std::memcpy(&record, view, sizeof record);
        UnmapViewOfFile(view);
        record.program[sizeof record.program - 1] = '\0';
        // A new block starts as zeros, so a pid of 0 means its creator has not written the record
        // yet; it counts as no holder.
        if (record.pid && record.pid != GetCurrentProcessId())
            holder = std::string(record.program[0] ? record.program : "a program") + " (pid " +
                     std::to_string(record.pid) + ")";
    }
    CloseHandle(mapping);
    return holder;
}

void port_claim::claim(const std::wstring& port) {
    const std::wstring key = port_key(port);
    // Another spelling of the port already held, such as com23 after \\.\COM23, keeps the mark
    // without a gap.
    if (mapping_ && key == port_key(port_)) return;
    release();
    if (key.empty()) return;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(mark_record),
                                        mark_name(key).c_str());
    if (!mapping) return;
    // Creation also succeeds on an existing name and returns a handle to that block; keeping it
    // would make the mark outlast its holder.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {  // another holder's mark: leave it as it is
        CloseHandle(mapping);
        return;
    }
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(mark_record))) {
        mark_record record{};
        record.pid = GetCurrentProcessId();
        std::snprintf(record.program, sizeof record.program, "%s", program_);
        std::memcpy(view, &record, sizeof record);
        UnmapViewOfFile(view);
    }
    mapping_ = mapping;
    port_ = port;
}

void port_claim::release() {
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    port_.clear();
}

}  // namespace kavu_host
