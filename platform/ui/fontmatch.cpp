/*
 * Reduces a LOGFONTW to a request for fontconfig: family names in order of preference, a language,
 * a pixel size and style flags. The face name is looked up in an alias table that gives a generic
 * family and perhaps a language; the pitch, family and charset fields fill in what the table
 * leaves open. The request can also be written as one string, which the font engine uses as its
 * cache key.
 */
#include "platform/ui/fontmatch.h"

#include <algorithm>
#include <string_view>

#include "platform/win32/text.h"

namespace platform {
namespace ui {
namespace fonts {
namespace {

// Character sets of LOGFONTW.lfCharSet that choose a language.
constexpr BYTE kShiftJisCharset = 128;
constexpr BYTE kHangulCharset = 129;
constexpr BYTE kGb2312Charset = 134;
constexpr BYTE kBig5Charset = 136;

// Pitch and family bits of LOGFONTW.lfPitchAndFamily.
constexpr BYTE kFixedPitch = 0x01;
constexpr BYTE kFamilyMask = 0xF0;
constexpr BYTE kFamilyRoman = 0x10;
constexpr BYTE kFamilySwiss = 0x20;
constexpr BYTE kFamilyModern = 0x30;

// An empty `lang` leaves the choice to the charset of the LOGFONTW.
struct FaceAlias {
  const wchar_t* face;
  const char* generic;  // fontconfig family standing in for it
  const char* lang;     // preferred language, or ""
};

// Windows face names and what stands in for them here. Faces with their own
// metric-compatible stand-ins (Arial, Times New Roman, Courier New) are
// looked for by name first; fontconfig's own aliases find those.
const FaceAlias kAliases[] = {
    {L"MS Sans Serif", "sans-serif", ""},
    {L"MS Shell Dlg", "sans-serif", ""},
    {L"MS Shell Dlg 2", "sans-serif", ""},
    {L"Microsoft Sans Serif", "sans-serif", ""},
    {L"System", "sans-serif", ""},
    {L"Tahoma", "sans-serif", ""},
    {L"Arial", "sans-serif", ""},
    {L"Verdana", "sans-serif", ""},
    {L"Segoe UI", "sans-serif", ""},
    {L"Trebuchet MS", "sans-serif", ""},
    {L"Helvetica", "sans-serif", ""},
    {L"Times New Roman", "serif", ""},
    {L"MS Serif", "serif", ""},
    {L"Georgia", "serif", ""},
    {L"Courier New", "monospace", ""},
    {L"Courier", "monospace", ""},
    {L"Consolas", "monospace", ""},
    {L"Lucida Console", "monospace", ""},
    {L"Fixedsys", "monospace", ""},
    {L"Terminal", "monospace", ""},
    {L"SimSun", "sans-serif", "zh-cn"},
    {L"NSimSun", "sans-serif", "zh-cn"},
    {L"SimHei", "sans-serif", "zh-cn"},
    {L"KaiTi", "sans-serif", "zh-cn"},
    {L"FangSong", "sans-serif", "zh-cn"},
    {L"Microsoft YaHei", "sans-serif", "zh-cn"},
    {L"\u5B8B\u4F53", "sans-serif", "zh-cn"},              // SimSun
    {L"\u65B0\u5B8B\u4F53", "sans-serif", "zh-cn"},        // NSimSun
    {L"\u9ED1\u4F53", "sans-serif", "zh-cn"},              // SimHei
    {L"\u6977\u4F53", "sans-serif", "zh-cn"},              // KaiTi
    {L"\u4EFF\u5B8B", "sans-serif", "zh-cn"},              // FangSong
    {L"\u5FAE\u8F6F\u96C5\u9ED1", "sans-serif", "zh-cn"},  // Microsoft YaHei
    {L"MingLiU", "sans-serif", "zh-tw"},
    {L"PMingLiU", "sans-serif", "zh-tw"},
    {L"Microsoft JhengHei", "sans-serif", "zh-tw"},
    {L"\u7D30\u660E\u9AD4", "sans-serif", "zh-tw"},        // MingLiU
    {L"\u65B0\u7D30\u660E\u9AD4", "sans-serif", "zh-tw"},  // PMingLiU
    {L"MS Gothic", "sans-serif", "ja"},
    {L"MS PGothic", "sans-serif", "ja"},
    {L"MS UI Gothic", "sans-serif", "ja"},
    {L"MS Mincho", "serif", "ja"},
    {L"Meiryo", "sans-serif", "ja"},
    {L"Gulim", "sans-serif", "ko"},
    {L"Dotum", "sans-serif", "ko"},
    {L"Batang", "serif", "ko"},
    {L"Malgun Gothic", "sans-serif", "ko"},
};

// Null sends RequestOf to the pitch and family bits for the generic family.
const FaceAlias* AliasOf(std::wstring_view face) {
  for (const FaceAlias& a : kAliases)
    if (EqualsFoldAZ(face, a.face)) return &a;
  return nullptr;
}

const char* LangOfCharset(BYTE charset) {
  switch (charset) {
    case kGb2312Charset: return "zh-cn";
    case kBig5Charset: return "zh-tw";
    case kShiftJisCharset: return "ja";
    case kHangulCharset: return "ko";
    default: return "";
  }
}

const char* GenericOfFamily(BYTE pitchAndFamily) {
  // The fixed-pitch bit wins over the family: 0x11, fixed and roman, gives monospace, not serif.
  if (pitchAndFamily & kFixedPitch) return "monospace";
  switch (pitchAndFamily & kFamilyMask) {
    case kFamilyRoman: return "serif";
    case kFamilyModern: return "monospace";
    case kFamilySwiss:
    default: return "sans-serif";
  }
}

}  // namespace

std::string FontRequest::Key() const {
  std::string k;
  for (const std::string& f : families) {
    k += f;
    // The separator keeps the families "A", "B" from giving the same key as "AB".
    k.push_back('\x1F');
  }
  k += lang;
  // 'c' or 'e' tells a cell height from an em height of the same number, since they give different
  // sizes. Bold 12-pixel text by em height with no language ends in "|12eb".
  k += '|' + std::to_string(pixels) + (cellHeight ? "c" : "e") + (bold ? "b" : "") + (italic ? "i" : "");
  return k;
}

FontRequest RequestOf(const LOGFONTW& lf) {
  FontRequest r;
  // A name may fill the whole array without a terminator, so the scan also stops at LF_FACESIZE.
  size_t n = 0;
  while (n < static_cast<size_t>(LF_FACESIZE) && lf.lfFaceName[n]) ++n;
  const std::wstring_view face(lf.lfFaceName, n);
  const FaceAlias* alias = AliasOf(face);
  // The name asked for goes first, so an installed font of that name is preferred to the generic
  // family.
  if (!face.empty()) r.families.push_back(WideToUtf8(face));
  const std::string generic = alias ? alias->generic : GenericOfFamily(lf.lfPitchAndFamily);
  // Skips the generic family when the face name already is that family.
  if (r.families.empty() || r.families.front() != generic) r.families.push_back(generic);
  // The alias's language beats the charset: SimSun with a Shift-JIS charset stays zh-cn, while
  // Tahoma with the GB2312 charset gets zh-cn from the charset.
  r.lang = alias && *alias->lang ? alias->lang : LangOfCharset(lf.lfCharSet);
  // Widened to 64 bits so that negating the lowest 32-bit height cannot overflow.
  const int64_t h = lf.lfHeight;
  if (h == 0) {
    r.pixels = kDefaultPixels;
  } else {
    // A positive height is the cell's, a negative one the character's: 16 asks for a 16-pixel
    // cell, -16 for a 16-pixel em, and -1000 is cut to 256.
    r.cellHeight = h > 0;
    r.pixels = static_cast<int32_t>(std::min<int64_t>(h < 0 ? -h : h, kMaxPixels));
  }
  r.bold = lf.lfWeight >= 600;
  r.italic = lf.lfItalic != 0;
  return r;
}

}  // namespace fonts
}  // namespace ui
}  // namespace platform
