// Windows errors in words, for the tools' messages: the system's text with its number, and for the
// errors a user meets with files and ports the likely cause.
#pragma once

#include <string>

namespace kavu_host {

// "Access is denied (error 5)"
std::string system_message(unsigned long error);

// The likely cause of a failed open, read or write of a file, in words; empty when there is no
// usual one.
std::string file_error_cause(unsigned long error);

// A file name that Windows takes as a device: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with
// any extension and in any folder ("com5.cfg" opens the port COM5). The device's name, or empty.
std::string device_name_in(const std::wstring& path);

// True when running under Wine.
bool under_wine();

// Under Wine, the Linux path that the prefix's registry (HKLM\Software\Wine\Ports) maps a COM name
// to; empty when it maps none (a dosdevices link alone, or not Wine).
std::string wine_port_mapping(const std::wstring& port);

// Under Wine, whether a Linux path names a folder.
bool wine_path_is_folder(const std::string& unix_path);

// Under Wine, whether the prefix's dosdevices link of a COM name points at a folder (which opens as a
// port in use does on Windows).
bool wine_port_is_folder(const std::wstring& port);

// The Wine prefix's Linux path (WINEPREFIX), or empty.
std::string wine_prefix();

}  // namespace kavu_host
