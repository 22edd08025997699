/*
 * Checks a property's name and text value and makes a typed PropertySetting of them, for page
 * params and command-line arguments alike. The table kProperties decides which names exist and
 * what kind of value each takes; MakeSetting looks the name up there and then converts the value
 * by its kind. A new property needs an entry in the table, and its kind brings the checks along.
 */
#include "tools/player/properties.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/win32/text.h"

namespace {

using Kind = PropertySetting::Kind;

struct PropertyInfo {
  const wchar_t* name;
  Kind kind;
};

constexpr PropertyInfo kProperties[] = {
    {L"ChannelUrl", Kind::kText},        {L"AutoStart", Kind::kBool}, {L"Volume", Kind::kNumber},
    {L"Mute", Kind::kBool},              {L"FullScreen", Kind::kBool}, {L"EnableContextMenu", Kind::kBool},
    {L"ControlWnd", Kind::kBool},        {L"WaitingPage", Kind::kText},
};

constexpr size_t kMaxValueBytes = 4096;

bool ReadBool(const std::string& text, bool* out) {
  using platform::EqualsFoldAZ;
  for (const char* yes : {"true", "yes", "on", "1", "-1"}) {
    // The comma expression stores the value and then returns true for "recognized"; in the loop
    // for the negative words it stores false and still returns true.
    if (EqualsFoldAZ(std::string_view(text), std::string_view(yes))) return *out = true, true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (EqualsFoldAZ(std::string_view(text), std::string_view(no))) return *out = false, true;
  }
  return false;
}

bool ReadNumber(const std::string& text, double* out) {
  if (text.empty() || text.size() > 32) return false;
  // strtod leaves errno alone on success, so an old error has to be cleared before the test below.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "50%" fails at the percent sign; isfinite turns away "inf"
  // and "nan", which strtod accepts.
  if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

}  // namespace

const std::vector<std::wstring>& PagePropertyNames() {
  static const std::vector<std::wstring> names = [] {
    std::vector<std::wstring> all;
    for (const PropertyInfo& p : kProperties) all.emplace_back(p.name);
    return all;
  }();
  return names;
}

bool MakeSetting(const std::string& name, const std::string& value, PropertySetting* out, std::string* error) {
  const std::wstring wide = platform::Utf8ToWide(name);
  const PropertyInfo* info = nullptr;
  for (const PropertyInfo& p : kProperties) {
    if (platform::EqualsFoldAZ(std::wstring_view(wide), std::wstring_view(p.name))) info = &p;
  }
  if (info == nullptr) {
    *error = "\"" + name + "\" is no property of the player control";
    return false;
  }
  PropertySetting setting;
  // The table's spelling replaces the caller's, so "volume" is set as Volume.
  setting.name = info->name;
  setting.kind = info->kind;
  const std::string shown = platform::WideToUtf8(setting.name);
  switch (info->kind) {
    case Kind::kBool:
      if (!ReadBool(value, &setting.boolean)) {
        *error = shown + " takes true or false, not \"" + value + "\"";
        return false;
      }
      break;
    case Kind::kNumber:
      // Both ends are allowed. The range applies to every number property, so one with another
      // range needs its own check.
      if (!ReadNumber(value, &setting.number) || setting.number < 0 || setting.number > 100) {
        *error = shown + " takes a number from 0 to 100, not \"" + value + "\"";
        return false;
      }
      break;
    case Kind::kText:
      if (value.size() > kMaxValueBytes) {
        *error = shown + " is longer than 4096 bytes";
        return false;
      }
      setting.text = platform::Utf8ToWide(value);
      break;
  }
  *out = std::move(setting);
  return true;
}
