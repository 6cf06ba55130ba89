// The user's bindings in kavu-host's configuration file: codes bound to one of the eleven commands or
// to any main-menu command of the player, in the component's record after the fourteen settings, so
// that --bind, --unbind and --bindings work on the file without loading the component.
#pragma once
#include "config_file.h"

#include <string>
#include <vector>

namespace kavu_host {

// Adds one "CODE=COMMAND[,repeats]" (see usage_of_bindings). False, with a message in error, for a code
// that is not the configured code length, all zeros or bound already, a command that is none, a full
// list (64), or a damaged record (which is never written over in part).
bool add_binding(std::vector<config_record>& records, const std::string& request, std::string& error);
// Removes every binding of that code; false when none has it. The record goes with its last binding.
bool remove_binding(std::vector<config_record>& records, const std::string& code, std::string& error);
// One line per binding, in the order the component compares them; a line that says so when the record
// cannot be read (the component then uses none and keeps the record). Empty without the record.
std::vector<std::string> describe_bindings(const std::vector<config_record>& records);
// The binding that holds this code (the code length's bytes of it), as --bindings names its command:
// "menu.next (Playback / Next)"; empty when none does or the record is damaged.
std::string command_bound_to(const std::vector<config_record>& records, const std::uint8_t* code);
// How many bindings the record holds; -1 when it is damaged, 0 without it.
int binding_count(const std::vector<config_record>& records);
// A main-menu command as the player's menu names it ("Playback / Play or pause") for the commands
// kavu-host knows, else its GUID in braces.
std::string menu_command_name(const GUID& command);
// The player's playback commands by the word --bind takes after "menu.", with their GUIDs.
std::string usage_of_bindings();

}  // namespace kavu_host
