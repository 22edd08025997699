// The player control's page properties as a host sets them by name: the
// names a page's <param>s use (ChannelUrl, AutoStart, Volume, Mute,
// FullScreen, EnableContextMenu, ControlWnd, WaitingPage; any letter case)
// and their values read from text the way the control takes them: booleans
// as true/false, yes/no, on/off, 1/0 or -1; Volume as a number from 0 to
// 100; the two texts as given.
#pragma once

#include <string>
#include <vector>

struct PropertySetting {
  enum class Kind { kBool, kNumber, kText };
  std::wstring name;  // the property's own spelling
  Kind kind = Kind::kText;
  bool boolean = false;
  double number = 0;
  std::wstring text;
};

// False, with *error set, for a name that is no page property or a value
// the property cannot take.
bool MakeSetting(const std::string& name, const std::string& value, PropertySetting* out, std::string* error);

// The names, in the order of the page's documentation.
const std::vector<std::wstring>& PagePropertyNames();
