/*
 * Turns the command line into a PlayerOptions and holds the help text. ParseArguments goes through
 * the arguments once, from left to right, sorting each into an action, an option, a channel
 * address or a property setting; property settings are checked by MakeSetting on the way. Rules
 * about combinations are checked after the loop, so the order of the arguments does not matter for
 * them. The result is gathered in a local object and handed over at the end, so a failed parse
 * leaves the caller's options as they were.
 */
#include "tools/player/options.h"

#include "platform/win32/text.h"

bool IsZeptraLink(const std::string& text) {
  static constexpr char kScheme[] = "zeptra:";
  // sizeof counts the terminating null of the array too, so 8 - 1 gives the 7 characters of the
  // scheme.
  constexpr size_t n = sizeof kScheme - 1;
  return text.size() > n && platform::EqualsFoldAZ(std::string_view(text).substr(0, n), std::string_view(kScheme));
}

bool ParseArguments(const std::vector<std::string>& args, PlayerOptions* out, std::string* error) {
  PlayerOptions options;
  bool actionGiven = false;
  // At most one action is taken, and repeating the same one is refused as well: "--help --help"
  // fails at the second.
  auto setAction = [&](PlayerOptions::Action action, const std::string& arg) {
    if (actionGiven) {
      *error = arg + " cannot go with another of --help, --register, --unregister";
      return false;
    }
    actionGiven = true;
    options.action = action;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      if (!setAction(PlayerOptions::Action::kHelp, arg)) return false;
    } else if (arg == "--register") {
      if (!setAction(PlayerOptions::Action::kRegister, arg)) return false;
    } else if (arg == "--unregister") {
      if (!setAction(PlayerOptions::Action::kUnregister, arg)) return false;
    } else if (arg == "--print-state") {
      options.printState = true;
    } else if (arg == "--page") {
      // The next argument is taken as the file whatever it looks like, even with a leading dash;
      // an empty one counts as missing.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = "--page needs a file";
        return false;
      }
      // The increment steps over the file name so that the loop does not read it as an argument of
      // its own. When --page is given twice, the later file replaces the earlier.
      options.pageFile = args[++i];
    } else if (IsZeptraLink(arg)) {
      if (!options.address.empty()) {
        *error = "one channel address at a time";
        return false;
      }
      options.address = arg;
    } else if (!arg.empty() && arg[0] != '-' && arg.find('=') != std::string::npos) {
      // The first equals sign splits, so the value may hold more of them: WaitingPage=a?b=c gives
      // the name WaitingPage and the value a?b=c. With nothing before the sign the name is empty,
      // and MakeSetting refuses it.
      const size_t at = arg.find('=');
      PropertySetting setting;
      // MakeSetting has already filled *error with the reason when it returns false.
      if (!MakeSetting(arg.substr(0, at), arg.substr(at + 1), &setting, error)) return false;
      options.settings.push_back(std::move(setting));
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + arg;
      // An argument such as -x=1 ends up here too, since a leading dash keeps it out of the
      // name=value branch.
      return false;
    } else {
      *error = "\"" + arg + "\" is no channel address (zeptra:...) and no name=value";
      // What is left is an empty argument or a bare word without an equals sign.
      return false;
    }
  }
  // Anything that only makes sense when playing. No arguments at all is valid: the action stays
  // kPlay and the window opens with the defaults.
  const bool playing = !options.address.empty() || !options.pageFile.empty() || !options.settings.empty() ||
                       options.printState;
  if (actionGiven && options.action != PlayerOptions::Action::kPlay && playing) {
    *error = "--help, --register and --unregister take no other arguments";
    return false;
  }
  *out = std::move(options);
  return true;
}

// The text repeats values kept elsewhere: the 640x480 plus 32 and the 3 s of HostConfig, the
// volume step and keys of hostinput.cpp, and the property names and boolean words of
// properties.cpp. A change there needs the same change here.
std::string HelpText() {
  return "usage: zeptra-player [--page <file.htm>] [--print-state] [name=value ...] [<address>]\n"
         "       zeptra-player --register | --unregister | --help\n"
         "\n"
         "Shows a ZEPTRA live channel in a window, as a web page embedding the player\n"
         "control would: loads the control module (libZEPTRACTRL.so, next to this\n"
         "program), makes a window titled \"ZEPTRA Player\" of the page's size, puts the\n"
         "control in it, sets its properties and plays the channel.\n"
         "\n"
         "  <address>        a channel address, ZEPTRA://LIVE/... (a zeptra: link in any\n"
         "                   letter case); sets ChannelUrl to it and AutoStart on\n"
         "  name=value       sets a property of the control, as a page's <param> does:\n"
         "                   ChannelUrl, AutoStart, Volume (0 to 100), Mute, FullScreen,\n"
         "                   EnableContextMenu, ControlWnd, WaitingPage; booleans take\n"
         "                   true/false (yes/no, on/off, 1/0)\n"
         "  --page <file>    reads the first <object> of an HTML page: its width and\n"
         "                   height size the window (else 640x480 for the picture plus\n"
         "                   32 for the control bar) and its <param name= value=>\n"
         "                   children set properties (before those of the command line)\n"
         "  --print-state    prints the control's state as it changes, one line each,\n"
         "                   flushed: \"state: waiting\" (the waiting page shows),\n"
         "                   \"state: playing\" (the picture shows), \"state: stopping\",\n"
         "                   \"state: closed\" (and \"state: properties\" while the property\n"
         "                   page is open)\n"
         "  --register       makes zeptra-player the handler of zeptra: links for this\n"
         "                   user: a desktop entry in $XDG_DATA_HOME/applications\n"
         "                   (~/.local/share/applications) and the default in\n"
         "                   $XDG_CONFIG_HOME/mimeapps.list (~/.config/mimeapps.list)\n"
         "  --unregister     takes both back\n"
         "\n"
         "Keys in the window:\n"
         "  f                toggles full screen; Escape leaves it\n"
         "  space            stops the channel, or plays it again\n"
         "  m                mutes or unmutes\n"
         "  Up / Down        volume up / down by 10 (so does the mouse wheel over\n"
         "                   the picture)\n"
         "  F4               opens the control's property page (its properties in a\n"
         "                   dialog; OK or Apply sets them on the control)\n"
         "Closing the window, SIGINT (Ctrl+C) or SIGTERM stops the channel, waits until\n"
         "its leave (the leaving report to the channel server) is through, at most 3 s,\n"
         "closes the control and ends with exit 0; a second close or signal ends at once.\n"
         "Bad arguments, an unreadable page or a control module that cannot be loaded\n"
         "end with a message and exit 2 (arguments) or 1 (the rest).\n";
}
