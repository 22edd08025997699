// zeptra-player's arguments and the page properties' values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/player/options.h"

namespace {

using Action = PlayerOptions::Action;

// One command line and what it must parse to. The test compares each field, but settings only by
// how many there are; how a value is converted is checked through MakeSetting further down.
struct GoodCase {
  std::vector<std::string> args;
  Action action;
  std::string address;
  std::string page;
  bool printState;
  // Counts the name=value arguments alone: "--page p.htm volume=40 Mute=yes ZePtRa:x" gives 2, as
  // the page and the address have fields of their own.
  size_t settings;
};

// No arguments at all is a valid line that plays with an empty address. The scheme is matched in
// any case, yet the address comes back as typed, so "ZePtRa:x" stays "ZePtRa:x". An address given
// as ChannelUrl=... is a setting and leaves the address field empty.
TEST(PlayerArguments, GoodCommandLines) {
  const GoodCase cases[] = {
      {{}, Action::kPlay, "", "", false, 0},
      {{"ZEPTRA://LIVE/C=TCP:127.0.0.1:8000"}, Action::kPlay, "ZEPTRA://LIVE/C=TCP:127.0.0.1:8000", "", false, 0},
      {{"zeptra://live/c=tcp:127.0.0.1:8000", "--print-state"}, Action::kPlay, "zeptra://live/c=tcp:127.0.0.1:8000", "",
       true, 0},
      {{"--page", "p.htm", "volume=40", "Mute=yes", "ZePtRa:x"}, Action::kPlay, "ZePtRa:x", "p.htm", false, 2},
      {{"ChannelUrl=ZEPTRA://LIVE/C=TCP:1.2.3.4:5"}, Action::kPlay, "", "", false, 1},
      {{"--help"}, Action::kHelp, "", "", false, 0},
      {{"--register"}, Action::kRegister, "", "", false, 0},
      {{"--unregister"}, Action::kUnregister, "", "", false, 0},
  };
  // Options and error are made anew for each row, so nothing set by one line can make the next one
  // pass.
  for (const GoodCase& c : cases) {
    PlayerOptions options;
    std::string error;
    ASSERT_TRUE(ParseArguments(c.args, &options, &error)) << error;
    EXPECT_EQ(c.action, options.action);
    EXPECT_EQ(c.address, options.address);
    EXPECT_EQ(c.page, options.pageFile);
    EXPECT_EQ(c.printState, options.printState);
    EXPECT_EQ(c.settings, options.settings.size());
  }
}

// The reasons are looked for as part of the message, so the wording around them may change. A
// second address is an error and does not replace the first.
TEST(PlayerArguments, BadCommandLinesSayWhy) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--page"}, "--page needs a file"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"http://example/"}, "is no channel address"},
      {{"zeptra:a", "zeptra:b"}, "one channel address"},
      {{"Colour=red"}, "\"Colour\" is no property"},
      {{"Volume=101"}, "Volume takes a number from 0 to 100"},
      {{"Volume=loud"}, "Volume takes a number"},
      {{"AutoStart=maybe"}, "AutoStart takes true or false"},
      {{"--register", "--unregister"}, "cannot go with"},
      {{"--register", "zeptra:x"}, "take no other arguments"},
  };
  for (const auto& [args, why] : cases) {
    PlayerOptions options;
    std::string error;
    // The label reads args[0], so a row added here needs at least one argument.
    EXPECT_FALSE(ParseArguments(args, &options, &error)) << args[0];
    EXPECT_NE(std::string::npos, error.find(why)) << error;
  }
}

// Names match in any case and come back in the control's spelling: "autostart" gives AutoStart.
// The value's form depends on the property, so "0" is false for ControlWnd but the number 0 for
// Volume.
TEST(PageProperties, ValuesAreReadAsTheControlTakesThem) {
  using Kind = PropertySetting::Kind;
  struct Case {
    const char* name;
    const char* value;
    const wchar_t* property;
    Kind kind;
    bool boolean;
    double number;
    const wchar_t* text;
  };
  // The fields a kind does not use are expected at false, 0 or empty. The WaitingPage bytes e4 b8
  // ad are UTF-8 for U+4E2D, so text must be decoded and not widened byte by byte.
  const Case cases[] = {
      {"autostart", "TRUE", L"AutoStart", Kind::kBool, true, 0, L""},
      {"Mute", "-1", L"Mute", Kind::kBool, true, 0, L""},
      {"FULLSCREEN", "off", L"FullScreen", Kind::kBool, false, 0, L""},
      {"ControlWnd", "0", L"ControlWnd", Kind::kBool, false, 0, L""},
      {"EnableContextMenu", "Yes", L"EnableContextMenu", Kind::kBool, true, 0, L""},
      {"Volume", "37.5", L"Volume", Kind::kNumber, false, 37.5, L""},
      {"volume", "0", L"Volume", Kind::kNumber, false, 0, L""},
      {"waitingpage", "\xe4\xb8\xad.htm", L"WaitingPage", Kind::kText, false, 0, L"\u4e2d.htm"},
      {"ChannelUrl", "", L"ChannelUrl", Kind::kText, false, 0, L""},
  };
  for (const Case& c : cases) {
    PropertySetting setting;
    std::string error;
    ASSERT_TRUE(MakeSetting(c.name, c.value, &setting, &error)) << c.name << ": " << error;
    EXPECT_EQ(std::wstring(c.property), setting.name);
    EXPECT_EQ(c.kind, setting.kind);
    EXPECT_EQ(c.boolean, setting.boolean) << c.name;
    EXPECT_EQ(c.number, setting.number) << c.name;
    EXPECT_EQ(std::wstring(c.text), setting.text) << c.name;
  }
  // "nan" compares false with both ends of a range, so a plain below-0 or above-100 check would
  // let it through; "1e400" is more than a double holds. The empty string is refused here though
  // ChannelUrl takes it.
  for (const char* bad : {"nan", "inf", "1e400", "-0.5", "5x", ""}) {
    PropertySetting setting;
    std::string error;
    EXPECT_FALSE(MakeSetting("Volume", bad, &setting, &error)) << bad;
  }
  PropertySetting setting;
  std::string error;
  EXPECT_FALSE(MakeSetting("ChannelUrl", std::string(5000, 'x'), &setting, &error));
  // The table above uses eight different names, so a property added to the list fails here until
  // the count is raised, and then needs a row there too.
  EXPECT_EQ(8u, PagePropertyNames().size());
}

TEST(PlayerArguments, HelpNamesEveryPropertyAndOption) {
  const std::string help = HelpText();
  // Copying wchar_t to char one by one keeps the name only while property names are plain ASCII.
  for (const std::wstring& name : PagePropertyNames())
    EXPECT_NE(std::string::npos, help.find(std::string(name.begin(), name.end())));
  for (const char* option : {"--page", "--print-state", "--register", "--unregister", "SIGTERM", "ZEPTRA://LIVE/"})
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  // The window's keys, each on a line of its own.
  for (const char* key : {"\n  f ", "Escape", "\n  space ", "\n  m ", "\n  Up / Down ", "mouse wheel", "\n  F4 "})
    EXPECT_NE(std::string::npos, help.find(key)) << key;
}

}  // namespace
