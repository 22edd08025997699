// What the information and program dialogs show, built from the control
// bar's copies of the current channel's data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using NameValueList = std::vector<std::pair<std::wstring, std::wstring>>;

// The current channel as the bar keeps it; attribute texts are empty when
// the channel's record has none.
struct ChannelAttributeTexts {
  std::wstring id;
  std::wstring name;
  std::wstring provider;
  std::wstring language;     // "Language": a hexadecimal locale id
  std::wstring content;      // "Content": a category number
  std::wstring description;  // "Discription"
  uint32_t clientCount = 0;
  std::wstring isp;
};

// The category of a "Content" attribute: read as a decimal integer (leading
// digits, 0 when none), then looked up; any other number is "Unknown".
std::wstring ContentCategoryText(const std::wstring& content);

// The full language name of a "Language" attribute read as a hexadecimal
// locale id; an empty attribute takes the system's default locale. Empty
// when the system knows no such locale.
std::wstring LanguageText(const std::wstring& language);

// The information dialog's rows, in order: Channel ID, Channel Name,
// Provider, Language, Content, Description, Client Count, ISP.
NameValueList BuildAttributeRows(const ChannelAttributeTexts& channel);

// A program entry's first column: its start as "%Y-%m-%d %H:%M" after ">"
// for the current entry and " " for others (at most 128 characters); only
// the mark when the time cannot be shown. The start is in local-clock
// seconds (the server's start already shifted by the time zone when the
// program list was read), so it is shown as it stands: the local time,
// without shifting it by the zone a second time.
std::wstring FormatProgramStart(int64_t start, bool current);
