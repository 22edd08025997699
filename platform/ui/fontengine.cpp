/*
 * Turns a font request into a matched font with pixel metrics, and characters into 8-bit coverage
 * bitmaps. A request's key leads to a cached entry or, on a miss, through fontconfig's sorted list
 * to a row of candidate faces, and the first that opens sets the metrics. A character comes from
 * the glyph cache or is rendered from the first candidate that has it. Open FreeType faces are
 * shared between entries, so the pixel size is set again before a glyph is loaded. The engine's
 * two public methods take its mutex; the private ones expect it held.
 */
#include "platform/ui/fontengine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace platform {
namespace ui {
namespace fonts {
namespace {

// Bounds of the caches: matched fonts, open faces, faces tried for one font
// (a character none of them has shows the missing-glyph shape), glyphs.
constexpr size_t kMaxFonts = 32;
constexpr size_t kMaxFaces = 16;
constexpr size_t kMaxCandidates = 12;
constexpr size_t kMaxGlyphs = 4096;
constexpr size_t kMaxGlyphBytes = size_t{8} << 20;
// A glyph's bitmap is at most this many pixels a side (sizes are at most
// kMaxPixels; synthetic bold and slant add a little).
constexpr int32_t kMaxGlyphSide = 2 * kMaxPixels;

// FreeType's 26.6 values carry 64 units to the pixel, so adding 32 rounds to the nearest: 95 gives
// 1 and 96 (a pixel and a half) gives 2.
int32_t Round26(FT_Pos v) { return static_cast<int32_t>((v + 32) >> 6); }
// Rounds up so that a partly covered row counts as a whole one: 64 gives 1, 65 gives 2.
int32_t Ceil26(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// A face fontconfig offered for a font, with the characters it has.
struct Candidate {
  std::string file;
  int index = 0;
  FcCharSet* charset = nullptr;  // a reference of our own
  // Set when the request is bold or italic and the face is not; Render then alters the outline to
  // make up for it.
  bool synthBold = false;
  bool synthItalic = false;
};

// Owns one charset reference per candidate. Copying is deleted because two copies would release
// the same references twice.
struct FontEntry {
  // Upper half of the glyph cache key. A font matched again after eviction gets a new id, so
  // glyphs cached for its old entry are no longer looked up.
  uint32_t id = 0;
  int32_t em = kDefaultPixels;  // pixel size given to FreeType
  std::vector<Candidate> candidates;
  std::shared_ptr<const RealFont> font;
  uint64_t lastUse = 0;

  FontEntry() = default;
  FontEntry(const FontEntry&) = delete;
  FontEntry& operator=(const FontEntry&) = delete;
  ~FontEntry() {
    for (Candidate& c : candidates)
      if (c.charset) FcCharSetDestroy(c.charset);
  }
};

// The slot has no destructor: whoever erases it from m_faces must call FT_Done_Face first.
struct FaceSlot {
  FT_Face face = nullptr;
  uint64_t lastUse = 0;
};

class Engine {
 public:
  // The shared pointer keeps the font usable for the caller after its entry is evicted.
  std::shared_ptr<const RealFont> Find(const FontRequest& request) {
    std::lock_guard<std::mutex> g(m_lock);
    FontEntry* e = EntryFor(request);
    return e ? e->font : nullptr;
  }

  // Takes each wchar_t as one code point and adds one glyph for it, so `out` ends up as long as
  // `text`.
  void Glyphs(const RealFont& font, std::wstring_view text, std::vector<std::shared_ptr<const Glyph>>* out) {
    out->clear();
    out->reserve(text.size());
    std::lock_guard<std::mutex> g(m_lock);
    // The entry may have been evicted since the caller got the font, so it is looked up, or
    // matched again, from the request kept in the font. The pointer stays good through the loop
    // because only EntryFor erases entries.
    FontEntry* e = EntryFor(font.request);
    for (wchar_t c : text) {
      if (!e) {
        out->push_back(Blank(font.metrics.aveCharWidth));
        continue;
      }
      const uint32_t cp = static_cast<uint32_t>(c);
      // Entry id above, character below: id 3 and 'A' (0x41) make 0x0000000300000041.
      const uint64_t key = (uint64_t{e->id} << 32) | cp;
      std::shared_ptr<const Glyph> glyph = m_glyphs.Find(key);
      if (!glyph) {
        glyph = Render(*e, cp);
        // Blank results are put in the cache too, so a character that failed to render is not
        // tried again while it stays there.
        m_glyphs.Put(key, glyph);
      }
      out->push_back(std::move(glyph));
    }
  }

 private:
  // The first attempt decides: after a failure every later call returns false without trying
  // again.
  bool Init() {
    if (m_initTried) return m_ready;
    m_initTried = true;
    if (FT_Init_FreeType(&m_library) != 0) {
      m_library = nullptr;
      return false;
    }
    m_config = FcInitLoadConfigAndFonts();
    m_ready = m_config != nullptr;
    return m_ready;
  }

  static std::shared_ptr<const Glyph> Blank(int32_t advance) {
    auto g = std::make_shared<Glyph>();
    // At least one pixel, so that text still moves on where nothing can be drawn.
    g->advance = std::max(advance, 1);
    return g;
  }

  FontEntry* EntryFor(const FontRequest& request) {
    if (!Init()) return nullptr;
    // Ticks once per lookup, so all faces used for one text carry the same stamp.
    ++m_clock;
    const std::string key = request.Key();
    auto it = m_fonts.find(key);
    if (it != m_fonts.end()) {
      it->second->lastUse = m_clock;
      return it->second.get();
    }
    // A request nothing matched is not looked up again on every draw.
    if (m_unmatched.count(key)) return nullptr;
    std::unique_ptr<FontEntry> e = Match(request);
    if (!e) {
      // Emptying the whole set costs no more than matching those requests once more.
      if (m_unmatched.size() >= kMaxFonts) m_unmatched.clear();
      m_unmatched.insert(key);
      return nullptr;
    }
    // Room is made before the new entry goes in: its lastUse is still 0 here, so it would
    // otherwise be the one chosen for eviction.
    if (m_fonts.size() >= kMaxFonts) {
      auto oldest = std::min_element(m_fonts.begin(), m_fonts.end(), [](const auto& a, const auto& b) {
        return a.second->lastUse < b.second->lastUse;
      });
      m_fonts.erase(oldest);
    }
    e->lastUse = m_clock;
    FontEntry* raw = e.get();
    m_fonts.emplace(key, std::move(e));
    return raw;
  }

  // The faces fontconfig offers for the request, best first, each adding
  // characters the ones before it lack.
  std::vector<Candidate> Candidates(const FontRequest& request) {
    std::vector<Candidate> out;
    FcPattern* p = FcPatternCreate();
    if (!p) return out;
    // Families are appended in order, and fontconfig prefers the earlier ones.
    for (const std::string& f : request.families)
      FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.c_str()));
    if (!request.lang.empty()) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(request.lang.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddDouble(p, FC_PIXEL_SIZE, request.pixels);
    // The configuration's rules, family aliases among them, and then the defaults have to be in
    // the pattern before the sort.
    FcConfigSubstitute(m_config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    // FcTrue trims faces that add no characters to those ahead of them, which keeps the list
    // short.
    FcFontSet* set = FcFontSort(m_config, p, FcTrue, nullptr, &result);
    FcPatternDestroy(p);
    if (!set) return out;
    // The limit counts accepted faces; those skipped below do not use it up.
    for (int i = 0; i < set->nfont && out.size() < kMaxCandidates; ++i) {
      FcPattern* f = set->fonts[i];
      FcChar8* file = nullptr;
      FcBool outline = FcFalse;
      FcBool colour = FcFalse;
      FcCharSet* charset = nullptr;
      if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      // A face is dropped only when it says it has no outline or is coloured; one that lacks the
      // property passes. Render copies grey and monochrome bitmaps only.
      if (FcPatternGetBool(f, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
      if (FcPatternGetBool(f, FC_COLOR, 0, &colour) == FcResultMatch && colour) continue;
      if (FcPatternGetCharSet(f, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
      Candidate c;
      c.file = reinterpret_cast<const char*>(file);
      if (FcPatternGetInteger(f, FC_INDEX, 0, &c.index) != FcResultMatch) c.index = 0;
      int weight = FC_WEIGHT_REGULAR;
      int slant = FC_SLANT_ROMAN;
      FcPatternGetInteger(f, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(f, FC_SLANT, 0, &slant);
      // A medium face is still thickened for a bold request, a demi-bold one is taken as bold
      // enough.
      c.synthBold = request.bold && weight < FC_WEIGHT_DEMIBOLD;
      c.synthItalic = request.italic && slant == FC_SLANT_ROMAN;
      // Takes a reference that outlives the font set destroyed below. FontEntry's destructor
      // releases it, or Match when it discards the candidate.
      c.charset = FcCharSetCopy(charset);
      out.push_back(std::move(c));
    }
    FcFontSetDestroy(set);
    return out;
  }

  // The face belongs to m_faces, and a later call for another face may close it, so use it before
  // asking for the next. A file that fails to open is not remembered and is tried again.
  FT_Face Face(const Candidate& c) {
    const auto key = std::make_pair(c.file, c.index);
    auto it = m_faces.find(key);
    if (it != m_faces.end()) {
      it->second.lastUse = m_clock;
      return it->second.face;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(m_library, c.file.c_str(), c.index, &face) != 0) return nullptr;
    // Match computes metrics from font units and scales, which bitmap-only faces do not provide.
    if (!FT_IS_SCALABLE(face)) {
      FT_Done_Face(face);
      return nullptr;
    }
    if (m_faces.size() >= kMaxFaces) {
      auto oldest = std::min_element(m_faces.begin(), m_faces.end(), [](const auto& a, const auto& b) {
        return a.second.lastUse < b.second.lastUse;
      });
      FT_Done_Face(oldest->second.face);
      m_faces.erase(oldest);
    }
    m_faces.emplace(key, FaceSlot{face, m_clock});
    return face;
  }

  std::unique_ptr<FontEntry> Match(const FontRequest& request) {
    auto e = std::make_unique<FontEntry>();
    e->candidates = Candidates(request);
    // The first face that opens is the primary one: it gives the metrics.
    FT_Face face = nullptr;
    // Faces that do not open are removed, so the front candidate is the primary face, which Render
    // relies on.
    while (!e->candidates.empty() && !(face = Face(e->candidates.front()))) {
      // Candidate has no destructor, so the reference must be released before the erase.
      FcCharSetDestroy(e->candidates.front().charset);
      e->candidates.erase(e->candidates.begin());
    }
    if (!face) return nullptr;
    int32_t em = request.pixels;
    // The descender is normally negative, so subtracting it gives the full cell height in font
    // units.
    const int64_t cell = int64_t{face->ascender} - face->descender;
    // Converts a cell height to an em size, rounding to nearest. With 1000 units per em, a cell of
    // 1200 units and 24 pixels asked: (24000 + 600) / 1200 = 20.
    if (request.cellHeight && cell > 0)
      em = static_cast<int32_t>((int64_t{request.pixels} * face->units_per_EM + cell / 2) / cell);
    em = std::clamp(em, 1, kMaxPixels);
    e->em = em;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) return nullptr;
    const FT_Size_Metrics& sm = face->size->metrics;
    auto font = std::make_shared<RealFont>();
    font->request = request;
    RealMetrics& m = font->metrics;
    m.ascent = std::max(Ceil26(sm.ascender), 1);
    m.descent = std::max(Ceil26(-sm.descender), 0);
    // The part of the cell beyond the em: ascent 15, descent 4 and em 16 leave 3.
    m.internalLeading = std::max(m.ascent + m.descent - em, 0);
    // FT_MulFix with the face's scale turns font units into 26.6 pixels.
    m.maxCharWidth = std::max(Ceil26(FT_MulFix(face->max_advance_width, sm.x_scale)), 1);
    // Half the em, rounded up, stands in if the face cannot load an 'x'.
    m.aveCharWidth = (em + 1) / 2;
    if (FT_Load_Char(face, 'x', FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0)
      m.aveCharWidth = std::max(Round26(face->glyph->advance.x), 1);
    m.underlineThickness = std::max(Round26(FT_MulFix(face->underline_thickness, sm.y_scale)), 1);
    // FreeType gives positions below the baseline as negative, while underlineOffset counts rows
    // downwards, hence the sign change.
    m.underlineOffset = std::max(Round26(FT_MulFix(-face->underline_position, sm.y_scale)), 1);
    // Keeps the line inside the cell: with descent 4 and thickness 1 the offset is at most 3.
    if (m.descent > m.underlineThickness)
      m.underlineOffset = std::min(m.underlineOffset, m.descent - m.underlineThickness);
    m.strikeThickness = m.underlineThickness;
    // Three tenths of the ascent, rounded: 14 gives 47 / 10 = 4. The font's OS/2 table, where
    // present, replaces it below.
    m.strikeOffset = std::max((m.ascent * 3 + 5) / 10, 1);
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      if (os2->yStrikeoutPosition > 0)
        m.strikeOffset = std::max(Round26(FT_MulFix(os2->yStrikeoutPosition, sm.y_scale)), 1);
      if (os2->yStrikeoutSize > 0)
        m.strikeThickness = std::max(Round26(FT_MulFix(os2->yStrikeoutSize, sm.y_scale)), 1);
    }
    e->id = m_nextId++;
    // Id 0 is skipped when the counter wraps.
    if (m_nextId == 0) m_nextId = 1;
    e->font = std::move(font);
    return e;
  }

  std::shared_ptr<const Glyph> Render(FontEntry& e, uint32_t cp) {
    // A tab is drawn as a space. Only this copy changes, so the caller still caches the result
    // under the tab's own key.
    if (cp == L'\t') cp = L' ';
    const Candidate* chosen = nullptr;
    FT_Face face = nullptr;
    FT_UInt index = 0;
    if (cp <= 0x10FFFF) {
      for (const Candidate& c : e.candidates) {
        // Asking the charset first avoids opening faces that do not claim the character.
        if (!FcCharSetHasChar(c.charset, cp)) continue;
        FT_Face f = Face(c);
        const FT_UInt i = f ? FT_Get_Char_Index(f, cp) : 0;
        // Glyph 0 means the face lacks the character after all, or did not open; the next
        // candidate gets its turn.
        if (i == 0) continue;
        chosen = &c;
        face = f;
        index = i;
        break;
      }
    }
    if (!face) {
      // The missing-glyph shape of the primary face.
      chosen = &e.candidates.front();
      // The face may have been evicted since Match opened it, so this can open it again, or fail.
      face = Face(*chosen);
      index = 0;
    }
    const int32_t fallbackAdvance = std::max(e.font->metrics.aveCharWidth, 1);
    // Another entry may have left the shared face at a different size, so the size is set for each
    // glyph.
    if (!face || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(e.em)) != 0 ||
        FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
      return Blank(fallbackAdvance);
    FT_GlyphSlot slot = face->glyph;
    // Slant and boldness change the outline, so they must come before FT_Render_Glyph turns it
    // into pixels.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (chosen->synthItalic) FT_GlyphSlot_Oblique(slot);
      if (chosen->synthBold) FT_GlyphSlot_Embolden(slot);
    }
    auto g = std::make_shared<Glyph>();
    // Read after emboldening, which can widen the advance. Zero is allowed here, as combining
    // marks may have it.
    g->advance = std::max(Round26(slot->advance.x), 0);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bm = slot->bitmap;
    const int32_t w = static_cast<int32_t>(bm.width), h = static_cast<int32_t>(bm.rows);
    // A space ends here: its bitmap is empty and only the advance counts.
    if (w <= 0 || h <= 0 || w > kMaxGlyphSide || h > kMaxGlyphSide || !bm.buffer) return g;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return g;
    g->left = slot->bitmap_left;
    g->top = slot->bitmap_top;
    g->width = w;
    g->height = h;
    g->coverage.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const int pitch = bm.pitch;
    for (int32_t y = 0; y < h; ++y) {
      // With a negative pitch the rows are stored bottom up: for h = 10, row 0 is read from the
      // tenth stored row.
      const unsigned char* row = pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(y) * pitch
                                            : bm.buffer + static_cast<ptrdiff_t>(h - 1 - y) * -pitch;
      uint8_t* dst = g->coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        // Stretches fewer grey levels to 0..255: with 17 greys, value 8 becomes 8 * 255 / 16 =
        // 127.
        const unsigned levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
        for (int32_t x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(levels == 255 ? row[x] : row[x] * 255u / levels);
      } else {
        // Eight pixels to a byte, leftmost in the highest bit: x = 10 tests 0x20 of byte 1.
        for (int32_t x = 0; x < w; ++x) dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      }
    }
    return g;
  }

  std::mutex m_lock;
  bool m_initTried = false;
  bool m_ready = false;
  FT_Library m_library = nullptr;
  FcConfig* m_config = nullptr;
  std::map<std::string, std::unique_ptr<FontEntry>> m_fonts;
  std::set<std::string> m_unmatched;
  // Keyed by file and index, since one font collection file holds several faces.
  std::map<std::pair<std::string, int>, FaceSlot> m_faces;
  GlyphCache m_glyphs{kMaxGlyphs, kMaxGlyphBytes};
  uint64_t m_clock = 0;
  uint32_t m_nextId = 1;
};

// Lives as long as the process: threads may still draw while it ends.
Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

}  // namespace

std::shared_ptr<const RealFont> FindRealFont(const FontRequest& request) { return TheEngine().Find(request); }

void GlyphsOf(const RealFont& font, std::wstring_view text, std::vector<std::shared_ptr<const Glyph>>* out) {
  TheEngine().Glyphs(font, text, out);
}

}  // namespace fonts
}  // namespace ui
}  // namespace platform
