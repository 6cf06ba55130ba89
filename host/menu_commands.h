// The player's main-menu commands as the component uses them: found by GUID (with a cache of where
// each was found), named by their menu path, listed and run. Free of Win32; main thread only.
#pragma once
#include "component_text.h"
#include "mainmenu.h"

namespace menu_commands {

// Where a command is: the service that offers it (one reference) and its index there. Looks at the
// position where the command was found last first, and at every service when it is not there any more.
bool find(const GUID& command, service_ptr_t<mainmenu_commands>& service, t_uint32& index);

// The command's menu path as the player shows it, e.g. "Playback / Play or pause": the names of the
// submenus that hold it, from the top, then its own name. Groups without a name (sections of a menu)
// add nothing; a circle of parents ends at its first repeat.
void path_of(mainmenu_commands& service, t_uint32 index, component_text& out);

// "{8DEBC44E-EDA2-48D4-8696-31FC29D1F383}"; out has room for 39 bytes.
void guid_text(const GUID& guid, char* out);

// Runs the command as a press of a bound button does, with the console's lines: its path and
// "command received", or that the player has no such command or shows it as disabled.
enum class outcome { executed, missing, disabled };
outcome run(const GUID& command);

// Calls visit for every command of every service, in the player's order; stops when it answers false.
void for_each(bool (*visit)(void* context, mainmenu_commands& service, t_uint32 index, const GUID& command),
              void* context);

// Forgets where commands were found, and gives back the texts' memory.
void forget();

}  // namespace menu_commands
