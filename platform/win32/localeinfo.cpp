/*
 * Answers two Win32 locale queries from a fixed table that pairs locale ids with English display
 * names. The default locale comes from the environment and is accepted only if the table has a
 * name for it. The text query first turns the two default placeholders into that concrete id, then
 * looks the name up and copies it out under the Win32 size-query convention. Nothing is cached, so
 * each default lookup reads the environment again.
 */
#include "platform/win32/localeinfo.h"

#include <cstdlib>
#include <cwchar>

#include "platform/win32/uilanguage.h"

namespace {

struct LocaleName {
  LCID id;
  const wchar_t* language;
};

// Ids are matched whole, so each regional variant needs its own row: 1031 and 3079 are both
// German, and neither stands in for the other. Row order does not matter while ids stay unique.
// Keep 1033, the fallback id.
constexpr LocaleName kNames[] = {
    {1025, L"Arabic (Saudi Arabia)"},
    {1026, L"Bulgarian (Bulgaria)"},
    {1027, L"Catalan (Catalan)"},
    {1028, L"Chinese (Traditional, Taiwan)"},
    {1029, L"Czech (Czech Republic)"},
    {1030, L"Danish (Denmark)"},
    {1031, L"German (Germany)"},
    {1032, L"Greek (Greece)"},
    {1033, L"English (United States)"},
    {1035, L"Finnish (Finland)"},
    {1036, L"French (France)"},
    {1037, L"Hebrew (Israel)"},
    {1038, L"Hungarian (Hungary)"},
    {1039, L"Icelandic (Iceland)"},
    {1040, L"Italian (Italy)"},
    {1041, L"Japanese (Japan)"},
    {1042, L"Korean (Korea)"},
    {1043, L"Dutch (Netherlands)"},
    {1044, L"Norwegian, Bokm\u00e5l (Norway)"},
    {1045, L"Polish (Poland)"},
    {1046, L"Portuguese (Brazil)"},
    {1048, L"Romanian (Romania)"},
    {1049, L"Russian (Russia)"},
    {1050, L"Croatian (Croatia)"},
    {1051, L"Slovak (Slovakia)"},
    {1052, L"Albanian (Albania)"},
    {1053, L"Swedish (Sweden)"},
    {1054, L"Thai (Thailand)"},
    {1055, L"Turkish (Turkey)"},
    {1056, L"Urdu (Islamic Republic of Pakistan)"},
    {1057, L"Indonesian (Indonesia)"},
    {1058, L"Ukrainian (Ukraine)"},
    {1059, L"Belarusian (Belarus)"},
    {1060, L"Slovenian (Slovenia)"},
    {1061, L"Estonian (Estonia)"},
    {1062, L"Latvian (Latvia)"},
    {1063, L"Lithuanian (Lithuania)"},
    {1065, L"Persian"},
    {1066, L"Vietnamese (Vietnam)"},
    {1067, L"Armenian (Armenia)"},
    {1069, L"Basque (Basque)"},
    {1071, L"Macedonian (Former Yugoslav Republic of Macedonia)"},
    {1078, L"Afrikaans (South Africa)"},
    {1079, L"Georgian (Georgia)"},
    {1081, L"Hindi (India)"},
    {1086, L"Malay (Malaysia)"},
    {1087, L"Kazakh (Kazakhstan)"},
    {1089, L"Kiswahili (Kenya)"},
    {1093, L"Bengali (India)"},
    {1097, L"Tamil (India)"},
    {1098, L"Telugu (India)"},
    {1102, L"Marathi (India)"},
    {1104, L"Mongolian (Cyrillic, Mongolia)"},
    {1110, L"Galician (Galician)"},
    {2052, L"Chinese (Simplified, PRC)"},
    {2055, L"German (Switzerland)"},
    {2057, L"English (United Kingdom)"},
    {2058, L"Spanish (Mexico)"},
    {2060, L"French (Belgium)"},
    {2064, L"Italian (Switzerland)"},
    {2067, L"Dutch (Belgium)"},
    {2068, L"Norwegian, Nynorsk (Norway)"},
    {2070, L"Portuguese (Portugal)"},
    {2077, L"Swedish (Finland)"},
    {3073, L"Arabic (Egypt)"},
    {3076, L"Chinese (Traditional, Hong Kong S.A.R.)"},
    {3079, L"German (Austria)"},
    {3081, L"English (Australia)"},
    {3082, L"Spanish (Spain, International Sort)"},
    {3084, L"French (Canada)"},
    {4100, L"Chinese (Simplified, Singapore)"},
    {4105, L"English (Canada)"},
    {4108, L"French (Switzerland)"},
    {5124, L"Chinese (Traditional, Macao S.A.R.)"},
    {5129, L"English (New Zealand)"},
    {6153, L"English (Ireland)"},
    {16393, L"English (India)"},
};

// Linear scan; null means the id has no row, which callers also use as the test for a supported
// locale. The result points to a string literal, so nobody frees it.
const wchar_t* LanguageOf(LCID id) {
  for (const LocaleName& n : kNames)
    if (n.id == id) return n.language;
  return nullptr;
}

}  // namespace

LCID GetSystemDefaultLCID() {
  constexpr LCID kUsEnglish = 1033;
  // LC_ALL comes first because it overrides LANG in POSIX.
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, so the next one is tried.
    if (value == nullptr || *value == '\0') continue;
    const LCID id = platform::LangIdFromLocaleName(value);
    // The first non-empty variable decides: if LC_ALL gives no listed id, the result is 1033 and
    // LANG is not read.
    return id != 0 && LanguageOf(id) != nullptr ? id : kUsEnglish;
  }
  return kUsEnglish;
}

int GetLocaleInfoW(LCID locale, LCTYPE type, wchar_t* data, int count) {
  if (count < 0 || (count > 0 && data == nullptr)) return 0;
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) locale = GetSystemDefaultLCID();
  if (type != LOCALE_SLANGUAGE) return 0;
  const wchar_t* value = LanguageOf(locale);
  if (value == nullptr) return 0;
  const size_t needed = std::wcslen(value) + 1;
  // A zero count asks for the size, terminator included, and may come with null data: "Polish
  // (Poland)" gives 16.
  if (count == 0) return static_cast<int>(needed);
  // No truncation: with a count of 15 that name returns 0 and the buffer stays untouched.
  if (static_cast<size_t>(count) < needed) return 0;
  std::wmemcpy(data, value, needed);
  return static_cast<int>(needed);
}
