// zeptra-player's command line.
//
//   zeptra-player [options] [name=value ...] [<zeptra: address>]
//   zeptra-player --register | --unregister | --help
#pragma once

#include <string>
#include <vector>

#include "tools/player/properties.h"

struct PlayerOptions {
  enum class Action { kPlay, kHelp, kRegister, kUnregister };
  Action action = Action::kPlay;
  std::string address;    // a zeptra: link (any letter case), or empty
  std::string pageFile;   // --page
  bool printState = false;
  std::vector<PropertySetting> settings;  // name=value, in command-line order
};

// False, with *error set, for arguments that make no sense.
bool ParseArguments(const std::vector<std::string>& args, PlayerOptions* out, std::string* error);

// True for a text that starts with "zeptra:" in any letter case.
bool IsZeptraLink(const std::string& text);

// What --help prints.
std::string HelpText();
