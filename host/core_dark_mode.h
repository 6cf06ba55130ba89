// The dark mode of foobar2000 2.x, a service that the player offers: an object of it paints the
// windows added to it in the player's colours and follows the player's switch of the mode. Players
// before 2.x have no such service.
#pragma once
#include "service.h"

#ifdef _WIN32
#include <windows.h>
#endif

class core_dark_mode_obj : public service_base {
public:
    // {DF2E7682-4B52-42D8-80C8-2E46F94155D2}
    static constexpr GUID class_guid = {0xdf2e7682, 0x4b52, 0x42d8, {0x80, 0xc8, 0x2e, 0x46, 0xf9, 0x41, 0x55, 0xd2}};

#ifdef _WIN32
    virtual void addCtrlAuto(HWND control) = 0;         // 3
    virtual void addDialog(HWND dialog) = 0;            // 4
    virtual void addControls(HWND parent) = 0;          // 5
#else
    virtual void addCtrlAuto(void* control) = 0;        // 3
    virtual void addDialog(void* dialog) = 0;           // 4
    virtual void addControls(void* parent) = 0;         // 5
#endif
    virtual void setDarkMode(bool dark) = 0;            // 6
    virtual bool isDark() = 0;                          // 7

protected:
    ~core_dark_mode_obj() = default;
};

class core_dark_mode : public service_base {
public:
    // {E34839B0-D899-43C5-9471-14FF481D5EE8}
    static constexpr GUID class_guid = {0xe34839b0, 0xd899, 0x43c5, {0x94, 0x71, 0x14, 0xff, 0x48, 0x1d, 0x5e, 0xe8}};

    // The SDK returns the object reference by value; as with instantiate (preferences_page.h), the
    // result's address comes after `this` and the callee constructs the reference there, which is then
    // the caller's. A null object is possible.
    virtual core_dark_mode_obj** create(core_dark_mode_obj** result, bool dark) = 0;  // 3
    virtual core_dark_mode_obj** createAuto(core_dark_mode_obj** result) = 0;         // 4

protected:
    ~core_dark_mode() = default;
};
