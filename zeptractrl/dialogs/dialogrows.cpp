/*
 * Turns a channel's raw attribute texts and program start times into the strings of the two list
 * dialogs. Nothing here reports an error: input that cannot be read falls back to "Unknown", an
 * empty text or a bare mark, so a row is still shown.
 */
#include "zeptractrl/dialogs/dialogrows.h"

#include <ctime>
#include <cwchar>

#include "platform/win32/localeinfo.h"
#include "zeptractrl/dialogs/crtscan.h"
#include "zeptractrl/dialogs/dialogresources.h"

namespace {

// Counts characters without the terminator; the buffer has one more.
constexpr int kMaxLanguageName = 255;
constexpr size_t kMaxStartText = 128;

}  // namespace

std::wstring ContentCategoryText(const std::wstring& content) {
  const int32_t n = CrtToInt(content);
  // CrtToInt holds huge numbers at INT32_MAX instead of wrapping, so they fail this test and
  // cannot land on a valid index.
  if (n < 0 || n >= dialogres::kContentCategoryCount) return dialogres::kContentCategories[0];
  return dialogres::kContentCategories[n];
}

std::wstring LanguageText(const std::wstring& language) {
  // Only an empty text means the system default. "zz" is not empty but has no digits, so it asks
  // for locale 0.
  const LCID id = language.empty() ? GetSystemDefaultLCID() : CrtScanHex(language);
  wchar_t name[kMaxLanguageName + 1] = {0};
  if (GetLocaleInfoW(id, LOCALE_SLANGUAGE, name, kMaxLanguageName + 1) <= 0) return std::wstring();
  name[kMaxLanguageName] = L'\0';
  return name;
}

// The client count is made signed before printing: 0x80000000 shows as -2147483648.
NameValueList BuildAttributeRows(const ChannelAttributeTexts& c) {
  return {
      {dialogres::kRowChannelId, c.id},
      {dialogres::kRowChannelName, c.name},
      {dialogres::kRowProvider, c.provider},
      {dialogres::kRowLanguage, LanguageText(c.language)},
      {dialogres::kRowContent, ContentCategoryText(c.content)},
      {dialogres::kRowDescription, c.description},
      {dialogres::kRowClientCount, std::to_wstring(static_cast<int32_t>(c.clientCount))},
      {dialogres::kRowIsp, c.isp},
  };
}

std::wstring FormatProgramStart(int64_t start, bool current) {
  const wchar_t* format = current ? L">%Y-%m-%d %H:%M" : L" %Y-%m-%d %H:%M";
  const std::wstring mark = current ? L">" : L" ";
  const time_t t = static_cast<time_t>(start);
  if (static_cast<int64_t>(t) != start) return mark;
  std::tm local{};
  // gmtime_r splits the seconds into date and time without applying any time zone.
  if (gmtime_r(&t, &local) == nullptr) return mark;
  wchar_t text[kMaxStartText] = {0};
  const size_t n = std::wcsftime(text, kMaxStartText, format, &local);
  // The format is never empty, so 0 can only mean that the text was not produced.
  if (n == 0) return mark;
  return std::wstring(text, n);
}
