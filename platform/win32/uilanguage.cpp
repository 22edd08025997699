/*
 * Turns the locale environment into a Windows language id in two steps: the first non-empty
 * variable is chosen, then its name is parsed and looked up in a fixed table. The lookup reports
 * an unknown language as 0, and the environment reader replaces that with US English, so its own
 * callers never see 0. There is no mutable state here; the environment is read again on each call.
 */
#include "platform/win32/uilanguage.h"

#include <cstdlib>

#include "platform/win32/text.h"

namespace platform {

namespace {

// Lookups compare exactly after normalizing the input, so a row in the wrong letter case would
// never match. No row may have id 0, which means "not found".
struct LocaleId {
  const char* language;  // ISO 639-1, lower case
  const char* country;   // ISO 3166-1, upper case; "" for the language's default
  LANGID id;
};

// The language's default comes first among its rows.
constexpr LocaleId kLocales[] = {
    {"ar", "", 1025},   {"ar", "SA", 1025}, {"ar", "EG", 3073}, {"bg", "", 1026},   {"ca", "", 1027},
    {"zh", "", 2052},   {"zh", "CN", 2052}, {"zh", "TW", 1028}, {"zh", "HK", 3076}, {"zh", "SG", 4100},
    {"zh", "MO", 5124}, {"cs", "", 1029},   {"da", "", 1030},   {"de", "", 1031},   {"de", "DE", 1031},
    {"de", "CH", 2055}, {"de", "AT", 3079}, {"el", "", 1032},   {"en", "", 1033},   {"en", "US", 1033},
    {"en", "GB", 2057}, {"en", "AU", 3081}, {"en", "CA", 4105}, {"en", "NZ", 5129}, {"en", "IE", 6153},
    {"en", "IN", 16393}, {"es", "", 3082},  {"es", "ES", 3082}, {"es", "MX", 2058}, {"fi", "", 1035},
    {"fr", "", 1036},   {"fr", "FR", 1036}, {"fr", "BE", 2060}, {"fr", "CA", 3084}, {"fr", "CH", 4108},
    {"he", "", 1037},   {"hu", "", 1038},   {"is", "", 1039},   {"it", "", 1040},   {"it", "CH", 2064},
    {"ja", "", 1041},   {"ko", "", 1042},   {"nl", "", 1043},   {"nl", "BE", 2067}, {"nb", "", 1044},
    {"no", "", 1044},   {"nn", "", 2068},   {"pl", "", 1045},   {"pt", "", 1046},   {"pt", "BR", 1046},
    {"pt", "PT", 2070}, {"ro", "", 1048},   {"ru", "", 1049},   {"hr", "", 1050},   {"sk", "", 1051},
    {"sq", "", 1052},   {"sv", "", 1053},   {"sv", "FI", 2077}, {"th", "", 1054},   {"tr", "", 1055},
    {"ur", "", 1056},   {"id", "", 1057},   {"uk", "", 1058},   {"be", "", 1059},   {"sl", "", 1060},
    {"et", "", 1061},   {"lv", "", 1062},   {"lt", "", 1063},   {"fa", "", 1065},   {"vi", "", 1066},
    {"hy", "", 1067},   {"eu", "", 1069},   {"mk", "", 1071},   {"af", "", 1078},   {"ka", "", 1079},
    {"hi", "", 1081},   {"ms", "", 1086},   {"kk", "", 1087},   {"sw", "", 1089},   {"bn", "", 1093},
    {"ta", "", 1097},   {"te", "", 1098},   {"mr", "", 1102},   {"mn", "", 1104},   {"gl", "", 1110},
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// For "pt_PT.UTF-8" the first "pt" row sets the fallback to 1046, then the "PT" row matches and
// 2070 is returned. "pt_AO" matches no country row and ends with 1046.
LANGID LangIdFromLocaleName(std::string_view name) {
  // Language: two letters, then the end or a separator.
  if (name.size() < 2 || !IsLetter(name[0]) || !IsLetter(name[1])) return 0;
  // A longer word is not cut down to its first two letters: "eng" gives 0, not English.
  if (name.size() > 2 && name[2] != '_' && name[2] != '-' && name[2] != '.' && name[2] != '@') return 0;
  const char language[3] = {FoldAZ(name[0]), FoldAZ(name[1]), '\0'};
  char country[3] = {'\0', '\0', '\0'};
  // A country counts only when it is exactly two letters; otherwise it is ignored rather than
  // rejected, so "de_CHE" gives the German default 1031, not 2055.
  if (name.size() >= 5 && (name[2] == '_' || name[2] == '-') && IsLetter(name[3]) && IsLetter(name[4]) &&
      (name.size() == 5 || name[5] == '.' || name[5] == '@')) {
    // Clearing bit 0x20 makes an ASCII letter upper case ('c' 0x63 becomes 'C' 0x43). This holds
    // only for letters, which the condition above has checked.
    country[0] = static_cast<char>(name[3] & ~0x20);
    country[1] = static_cast<char>(name[4] & ~0x20);
  }
  LANGID fallback = 0;
  for (const LocaleId& l : kLocales) {
    if (std::string_view(l.language) != language) continue;
    // Only the first row of the language sets the fallback, so the order of rows in the table
    // matters.
    if (fallback == 0) fallback = l.id;
    if (country[0] != '\0' && std::string_view(l.country) == country) return l.id;
  }
  return fallback;
}

}  // namespace platform

LANGID GetUserDefaultUILanguage() {
  constexpr LANGID kUsEnglish = 1033;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const LANGID id = platform::LangIdFromLocaleName(value);
    // The first variable set decides even if its language is unknown: LC_ALL=C with LANG=de_DE
    // gives 1033, not 1031.
    return id != 0 ? id : kUsEnglish;
  }
  return kUsEnglish;
}
