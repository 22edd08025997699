/*
 * Supplies litehtml with what it needs from the window system: fonts, text widths, pictures and
 * drawing. Measuring uses a memory device context owned by the container, while drawing goes to
 * the context litehtml hands back as hdc. BeginDraw and EndDraw must enclose a draw, because the
 * clip calls get no context of their own and use the one stored there. Fonts and pictures are
 * owned here and live until they are deleted or the container goes. Sizes and positions come from
 * the page, so they are bounded before they are used for drawing.
 */
#include "zeptractrl/ctrl/htmlbrowsercontainer.h"

#include <algorithm>
#include <cstdint>

#include "platform/win32/text.h"
#include "zeptractrl/ctrl/htmlbrowserpage.h"

namespace htmlbrowser {

// Margins in em follow the element's own font size: with the default of 16 pixels an h1 is 32
// pixels high and its margins are about 21. The display:none rule keeps titles, scripts and style
// text from appearing as page text.
const char kDefaultStyles[] =
    "html{display:block;position:relative}"
    "head,title,meta,link,style,script,object,param,embed,noscript,template,base{display:none}"
    "body{display:block;margin:8px}"
    "div,p,h1,h2,h3,h4,h5,h6,ul,ol,dl,dt,dd,pre,blockquote,address,center,section,header,footer,main,nav,"
    "article,aside,figure,figcaption,form,fieldset,hr{display:block}"
    "p,dl,pre,blockquote,figure{margin-top:1em;margin-bottom:1em}"
    "h1{font-size:2em;font-weight:bold;margin-top:0.67em;margin-bottom:0.67em}"
    "h2{font-size:1.5em;font-weight:bold;margin-top:0.83em;margin-bottom:0.83em}"
    "h3{font-size:1.17em;font-weight:bold;margin-top:1em;margin-bottom:1em}"
    "h4{font-weight:bold;margin-top:1.33em;margin-bottom:1.33em}"
    "h5{font-size:0.83em;font-weight:bold;margin-top:1.67em;margin-bottom:1.67em}"
    "h6{font-size:0.67em;font-weight:bold;margin-top:2.33em;margin-bottom:2.33em}"
    "b,strong,th{font-weight:bold}"
    "i,em,cite,var,address{font-style:italic}"
    "u,ins{text-decoration:underline}"
    "s,strike,del{text-decoration:line-through}"
    "small{font-size:0.83em}"
    "big{font-size:1.17em}"
    "pre,code,kbd,samp,tt{font-family:monospace}"
    "pre{white-space:pre}"
    "center{text-align:center}"
    "a{color:#3a8ee6;text-decoration:underline}"
    "ul,ol{margin-top:1em;margin-bottom:1em;padding-left:40px}"
    "ul{list-style-type:disc}"
    "ol{list-style-type:decimal}"
    "li{display:list-item}"
    "dd{margin-left:40px}"
    "blockquote{margin-left:40px;margin-right:40px}"
    "hr{border-style:solid;border-width:1px;border-color:#808080;margin-top:0.5em;margin-bottom:0.5em}"
    "img{display:inline-block}"
    "table{display:table;border-spacing:2px}"
    "thead{display:table-header-group}"
    "tbody{display:table-row-group}"
    "tfoot{display:table-footer-group}"
    "tr{display:table-row}"
    "td,th{display:table-cell;padding:1px}"
    "caption{display:table-caption;text-align:center}"
    "br{display:block}";

namespace {

// Font sizes the page may ask for are kept to what a window can show.
constexpr int kMinFontSize = 1;
constexpr int kMaxFontSize = 256;
// Tiles of one repeated background, at most.
constexpr int64_t kMaxTiles = 4096;
// Two clamped coordinates can be added or subtracted in 32 bits, since the result stays within 1
// << 25.
constexpr int kMaxCoordinate = 1 << 24;

HDC AsDc(litehtml::uint_ptr hdc) { return reinterpret_cast<HDC>(hdc); }

int Clamp(int64_t v) {
  return static_cast<int>(std::max<int64_t>(-kMaxCoordinate, std::min<int64_t>(kMaxCoordinate, v)));
}

// The far edges are summed in 64 bits before clamping. With x at 2147483000 and a width of 1000, a
// 32-bit sum would overflow; here both edges become 16777216 and the rectangle is simply empty.
RECT RectOf(const litehtml::position& p) {
  return RECT{Clamp(p.x), Clamp(p.y), Clamp(int64_t{p.x} + p.width), Clamp(int64_t{p.y} + p.height)};
}

// Rectangles that do not meet give all zeros instead of crossed edges: spans 0 to 10 and 20 to 30
// would otherwise give left 20 and right 10.
RECT Intersection(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = RECT{0, 0, 0, 0};
  return r;
}

bool Empty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

COLORREF ColourOf(const litehtml::web_color& c) { return RGB(c.red, c.green, c.blue); }

// The first family of a CSS font-family list, without quotes.
std::wstring FirstFamily(const char* faceName) {
  // A list such as 'Open Sans', Arial gives Open Sans. A null name or a blank first entry gives an
  // empty text, which leaves the choice of face to the font mapper.
  std::string name = faceName ? faceName : "";
  const size_t comma = name.find(',');
  if (comma != std::string::npos) name.resize(comma);
  std::string kept;
  for (char c : name)
    if (c != '"' && c != '\'') kept.push_back(c);
  const size_t first = kept.find_first_not_of(" \t");
  const size_t last = kept.find_last_not_of(" \t");
  if (first == std::string::npos) return std::wstring();
  return platform::Utf8ToWide(kept.substr(first, last - first + 1));
}

// The text must be longer than the suffix, so a bare ".png" does not match.
bool EndsWithFolded(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         platform::EqualsFoldAZ(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

// Selects a font for one scope and puts the previous one back at its end. Without that, a font
// could still be selected in a device context when delete_font or the destructor deletes it.
class SelectedFont {
 public:
  SelectedFont(HDC dc, HFONT font) : m_dc(dc), m_old(SelectObject(dc, font)) {}
  ~SelectedFont() {
    if (m_old) SelectObject(m_dc, m_old);
  }
  SelectedFont(const SelectedFont&) = delete;
  SelectedFont& operator=(const SelectedFont&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

}  // namespace

// A memory context made from null needs no window, so text can be measured before anything is
// drawn.
CHtmlContainer::CHtmlContainer(std::string folder)
    : m_folder(std::move(folder)), m_measure(CreateCompatibleDC(nullptr)) {}

CHtmlContainer::~CHtmlContainer() {
  for (HFONT f : m_fonts) DeleteObject(f);
  // Sources that gave no picture are kept in the map as 0 and have nothing to free.
  for (auto& p : m_pictures)
    if (p.second) KPIC_FreePicture(p.second);
  if (m_measure) DeleteDC(m_measure);
}

// Only stores the size; a new layout has to be asked for separately. The size feeds the client
// rectangle, the media features and the area of the root's background.
void CHtmlContainer::SetViewport(int width, int height) {
  m_width = std::max(0, width);
  m_height = std::max(0, height);
}

void CHtmlContainer::BeginDraw(HDC dc) {
  m_draw = dc;
  m_clips.clear();
}

void CHtmlContainer::EndDraw() {
  // Clips still on the stack mean the context is still clipped. When the stack is empty, del_clip
  // has already lifted the clipping.
  if (m_draw && !m_clips.empty()) SelectClipRgn(m_draw, nullptr);
  m_clips.clear();
  m_draw = nullptr;
}

// Only handles made by create_font and not yet deleted are used. Anything else, including the 0 of
// a failed create_font, falls back to the stock font, which is not in m_fonts and so is never
// deleted here.
HFONT CHtmlContainer::FontOr(litehtml::uint_ptr font) const {
  HFONT f = reinterpret_cast<HFONT>(font);
  if (f && m_fonts.count(f)) return f;
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

litehtml::uint_ptr CHtmlContainer::create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                               litehtml::font_style italic, unsigned int decoration,
                                               litehtml::font_metrics* fm) {
  LOGFONTW lf{};
  // A negative height asks for the character height rather than the cell height, which is what a
  // CSS font size means. A size of 0 becomes 1 and 1000 becomes 256.
  lf.lfHeight = -std::max(kMinFontSize, std::min(kMaxFontSize, size));
  lf.lfWeight = std::max(0, std::min(1000, weight));
  lf.lfItalic = italic == litehtml::fontStyleItalic ? 1 : 0;
  lf.lfUnderline = (decoration & litehtml::font_decoration_underline) ? 1 : 0;
  lf.lfStrikeOut = (decoration & litehtml::font_decoration_linethrough) ? 1 : 0;
  const std::wstring face = FirstFamily(faceName);
  // One place is left for the terminating null, which the zeroed structure already holds; longer
  // names are cut.
  std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  if (!font) return 0;
  m_fonts.insert(font);
  if (fm) {
    TEXTMETRICW tm{};
    SelectedFont selected(m_measure, font);
    if (GetTextMetricsW(m_measure, &tm)) {
      fm->height = tm.tmHeight;
      fm->ascent = tm.tmAscent;
      fm->descent = tm.tmDescent;
      // The x-height is an estimate, half the ascent, kept at 1 or more.
      fm->x_height = std::max<LONG>(1, tm.tmAscent / 2);
    } else {
      // Without metrics from the system they are derived from the size: 20 pixels give height 20,
      // ascent 16, descent 4 and x-height 8.
      fm->height = -lf.lfHeight;
      fm->ascent = fm->height * 4 / 5;
      fm->descent = fm->height - fm->ascent;
      fm->x_height = std::max(1, fm->ascent / 2);
    }
    // Spaces have to be drawn when the text is decorated, or an underline would break between
    // words.
    fm->draw_spaces = lf.lfItalic || decoration != 0;
  }
  return reinterpret_cast<litehtml::uint_ptr>(font);
}

void CHtmlContainer::delete_font(litehtml::uint_ptr font) {
  HFONT f = reinterpret_cast<HFONT>(font);
  // erase tells whether the handle was still owned, so an unknown or already deleted one is left
  // alone.
  if (m_fonts.erase(f)) DeleteObject(f);
}

// Uses the same font fallback and the same length limit as draw_text, so that the measured width
// fits what is drawn. Empty text and a failed measurement both count as width 0.
int CHtmlContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
  if (!text || !*text) return 0;
  const std::wstring wide = platform::Utf8ToWide(text);
  SIZE size{};
  SelectedFont selected(m_measure, FontOr(font));
  if (!GetTextExtentPoint32W(m_measure, wide.c_str(), static_cast<int>(std::min<size_t>(wide.size(), 1 << 20)),
                             &size))
    return 0;
  return static_cast<int>(size.cx);
}

void CHtmlContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                               litehtml::web_color color, const litehtml::position& pos) {
  HDC dc = AsDc(hdc);
  // Alpha is only tested for zero; partly transparent text is drawn in its full colour.
  if (!dc || !text || !*text || color.alpha == 0) return;
  const std::wstring wide = platform::Utf8ToWide(text);
  // The background is already painted, and opaque text would cover it with a box.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ColourOf(color));
  SelectedFont selected(dc, FontOr(font));
  TextOutW(dc, Clamp(pos.x), Clamp(pos.y), wide.c_str(), static_cast<int>(std::min<size_t>(wide.size(), 1 << 20)));
}

// Uses 96 pixels and 72 points to the inch and drops the fraction: 12 points give 16 pixels, 10
// points give 13. The product is formed in 64 bits so that a large size does not overflow before
// the division.
int CHtmlContainer::pt_to_px(int pt) const { return static_cast<int>(int64_t{pt} * 96 / 72); }

int CHtmlContainer::get_default_font_size() const { return 16; }

const litehtml::tchar_t* CHtmlContainer::get_default_font_name() const { return "sans-serif"; }

void CHtmlContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
  HDC dc = AsDc(hdc);
  if (!dc) return;
  // A marker with an image never falls back to a shape, even when the picture cannot be loaded.
  if (!marker.image.empty()) {
    if (HKPIC picture = Picture(marker.image)) DrawPicture(dc, picture, marker.pos.x, marker.pos.y, RectOf(marker.pos));
    return;
  }
  switch (marker.marker_type) {
    case litehtml::list_style_type_disc:
    case litehtml::list_style_type_circle:
    case litehtml::list_style_type_square: {
      // A small square in the marker's box.
      const RECT box = RectOf(marker.pos);
      // The side is half the shorter edge, at least 2, and the square is centred: a box 10 wide
      // and 8 high gives side 4, placed 3 from the left and 2 from the top.
      const int side = std::max(2, static_cast<int>(std::min(box.right - box.left, box.bottom - box.top)) / 2);
      const int x = box.left + (box.right - box.left - side) / 2;
      const int y = box.top + (box.bottom - box.top - side) / 2;
      Fill(dc, RECT{x, y, x + side, y + side}, marker.color);
      break;
    }
    default:
      break;
  }
}

// Accepts only a plain file name, so that a page reaches pictures in its own folder and nowhere
// else. "Logo.PNG" comes back as written; "img/logo.png", "../a.png" and "c:a.png" give an empty
// text. Percent escapes are not decoded but refused. Bytes above 0x7F pass, so names in UTF-8
// work.
std::string CHtmlContainer::PictureFileName(const std::string& src) {
  if (src.empty() || src.size() > 255 || src[0] == '.') return std::string();
  for (char c : src) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '?' || c == '#' || c == '%') return std::string();
  }
  return EndsWithFolded(src, ".png") ? src : std::string();
}

// Returns the picture for a source text, loading it at the first request. Failures are stored as 0
// too, so a missing file is not read again at every layout and draw. Each stored source counts
// towards kMaxPictures, failures included; once that is reached, new sources get 0. The handle
// stays owned by the map, so callers must not free it.
HKPIC CHtmlContainer::Picture(const std::string& src) {
  const auto found = m_pictures.find(src);
  if (found != m_pictures.end()) return found->second;
  if (m_pictures.size() >= kMaxPictures) return 0;
  HKPIC picture = 0;
  const std::string name = PictureFileName(src);
  if (!m_folder.empty() && !name.empty()) {
    std::string bytes;
    bool tooLarge = false;
    // The name is appended directly, so the folder text must end with its separator.
    if (ReadSmallFile(m_folder + name, kMaxPictureBytes, &bytes, &tooLarge))
      picture = KPIC_LoadPictureMemory(bytes.data(), bytes.size());
  }
  m_pictures.emplace(src, picture);
  return picture;
}

void CHtmlContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t*, bool) {
  if (src) Picture(src);
}

void CHtmlContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz) {
  // Set first, so that a null source or a failed size query reports 0 by 0.
  sz.width = sz.height = 0;
  int32_t size[2] = {0, 0};
  if (src && KPIC_GetPictureSize(Picture(src), size)) {
    sz.width = size[0];
    sz.height = size[1];
  }
}

void CHtmlContainer::Fill(HDC dc, const RECT& r, litehtml::web_color colour) {
  // As with text, alpha only decides whether to paint; a partly transparent colour fills solid.
  if (colour.alpha == 0 || Empty(r)) return;
  HBRUSH brush = CreateSolidBrush(ColourOf(colour));
  if (!brush) return;
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

void CHtmlContainer::DrawPicture(HDC dc, HKPIC picture, int x, int y, const RECT& clip) {
  int32_t size[2] = {0, 0};
  if (!KPIC_GetPictureSize(picture, size)) return;
  const RECT whole{x, y, Clamp(int64_t{x} + size[0]), Clamp(int64_t{y} + size[1])};
  // Only the part inside the clip is drawn, and the source offset moves with it: a picture at x 10
  // with a clip starting at 25 is read from its column 15.
  const RECT part = Intersection(whole, clip);
  if (Empty(part)) return;
  // Pixels the picture library keyed out (transparent ones) are left out.
  KPIC_DrawTransparent(dc, part.left, part.top, part.right - part.left, part.bottom - part.top, picture,
                       part.left - x, part.top - y, kpic::kKeyColour);
}

void CHtmlContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
  HDC dc = AsDc(hdc);
  if (!dc) return;
  RECT clip = RectOf(bg.clip_box);
  // The root's background is the whole window's.
  if (bg.is_root) clip = RECT{0, 0, std::max(clip.right, m_width), std::max(clip.bottom, m_height)};
  // The colour goes first, so that it shows wherever the picture is transparent, missing or does
  // not reach.
  Fill(dc, clip, bg.color);
  if (bg.image.empty()) return;
  HKPIC picture = Picture(bg.image);
  int32_t size[2] = {0, 0};
  if (!picture || !KPIC_GetPictureSize(picture, size) || size[0] <= 0 || size[1] <= 0) return;
  const bool repeatX = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
  const bool repeatY = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
  // The step back is a whole number of tiles, which keeps the pattern aligned. With a picture 10
  // wide at x 25 and a clip starting at 0 it is (25 + 9) / 10 = 3 tiles, so x0 becomes -5. The
  // sums are in 64 bits because the positions come from the page.
  int64_t x0 = bg.position_x, y0 = bg.position_y;
  // Repeats start at the first tile that reaches into the clip box.
  if (repeatX && x0 > clip.left) x0 -= ((x0 - clip.left + size[0] - 1) / size[0]) * size[0];
  if (repeatY && y0 > clip.top) y0 -= ((y0 - clip.top + size[1] - 1) / size[1]) * size[1];
  // Counts drawn tiles only. A 1 by 1 picture over 320 by 200 stops after 4096 tiles, 12 full rows
  // and 256 tiles of the next; the rest keeps the background colour.
  int64_t tiles = 0;
  for (int64_t y = y0; y < clip.bottom && tiles < kMaxTiles; y += size[1]) {
    for (int64_t x = x0; x < clip.right && tiles < kMaxTiles; x += size[0]) {
      if (x + size[0] > clip.left && y + size[1] > clip.top) {
        DrawPicture(dc, picture, Clamp(x), Clamp(y), clip);
        ++tiles;
      }
      // Without repetition along an axis, its loop runs for one tile at most.
      if (!repeatX) break;
    }
    if (!repeatY) break;
  }
}

void CHtmlContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                  const litehtml::position& draw_pos, bool) {
  HDC dc = AsDc(hdc);
  if (!dc) return;
  const RECT box = RectOf(draw_pos);
  auto shown = [](const litehtml::border& b) {
    return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
  };
  // A border is no wider than the longer side of the box: 500 on a box of 100 by 40 becomes 100.
  // This also keeps the edge sums below within range.
  auto width = [&box](const litehtml::border& b) {
    return static_cast<LONG>(std::min<int64_t>(b.width, std::max<int64_t>(box.right - box.left, box.bottom - box.top)));
  };
  // Each shown style is drawn as a solid strip with square corners. Left and right come last, so
  // their colours take the corners.
  if (shown(borders.top)) Fill(dc, RECT{box.left, box.top, box.right, box.top + width(borders.top)}, borders.top.color);
  if (shown(borders.bottom))
    Fill(dc, RECT{box.left, box.bottom - width(borders.bottom), box.right, box.bottom}, borders.bottom.color);
  if (shown(borders.left)) Fill(dc, RECT{box.left, box.top, box.left + width(borders.left), box.bottom}, borders.left.color);
  if (shown(borders.right))
    Fill(dc, RECT{box.right - width(borders.right), box.top, box.right, box.bottom}, borders.right.color);
}

// Works byte by byte on UTF-8: the bytes of other letters lie outside a to z and stay as they are.
// Capitalizing changes only the first byte of the text passed in.
void CHtmlContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  // Letters A to Z only, as everywhere in this system.
  switch (tt) {
    case litehtml::text_transform_uppercase:
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      break;
    case litehtml::text_transform_lowercase:
      for (char& c : text) c = platform::FoldAZ(c);
      break;
    case litehtml::text_transform_capitalize:
      if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
      break;
    default:
      break;
  }
}

void CHtmlContainer::import_css(litehtml::tstring& text, const litehtml::tstring&, litehtml::tstring&) {
  // Style sheets are not fetched.
  text.clear();
}

// Builds the clipping anew from the whole stack, because IntersectClipRect can only narrow a
// region and a removed clip has to widen it again. Selecting the null region also drops any clip
// region the caller had set on the context.
void CHtmlContainer::ApplyClip() {
  if (!m_draw) return;
  SelectClipRgn(m_draw, nullptr);
  if (m_clips.empty()) return;
  RECT r = m_clips.front();
  for (const RECT& c : m_clips) r = Intersection(r, c);
  // Clips that do not overlap arrive here as an empty rectangle, which shuts out all drawing until
  // one is removed.
  IntersectClipRect(m_draw, r.left, r.top, r.right, r.bottom);
}

void CHtmlContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool valid_x,
                              bool valid_y) {
  RECT r = RectOf(pos);
  // An axis that is not valid is opened to the full coordinate range, so the clip limits only the
  // other one. Corner radiuses are not used.
  if (!valid_x) {
    r.left = -kMaxCoordinate;
    r.right = kMaxCoordinate;
  }
  if (!valid_y) {
    r.top = -kMaxCoordinate;
    r.bottom = kMaxCoordinate;
  }
  m_clips.push_back(r);
  ApplyClip();
}

void CHtmlContainer::del_clip() {
  // A call without a matching set_clip does nothing.
  if (m_clips.empty()) return;
  m_clips.pop_back();
  ApplyClip();
}

void CHtmlContainer::get_client_rect(litehtml::position& client) const {
  // The origin is always 0,0, since the page does not scroll.
  client = litehtml::position(0, 0, m_width, m_height);
}

void CHtmlContainer::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = m_width;
  media.height = m_height;
  media.device_width = m_width;
  media.device_height = m_height;
  media.color = 8;
  media.color_index = 0;
  media.monochrome = 0;
  // Has to agree with the 96 pixels to the inch in pt_to_px, or media queries and point sizes
  // would assume different screens.
  media.resolution = 96;
}

void CHtmlContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  culture.clear();
}

}  // namespace htmlbrowser
