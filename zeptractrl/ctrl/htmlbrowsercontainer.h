// The drawing side of the waiting-page renderer: litehtml lays a page out
// and draws it through this container, which measures and draws text with
// the window services' fonts, fills backgrounds and borders with brushes
// and draws PNG pictures that sit in the page's own folder. Nothing is
// fetched: style sheets and pictures from anywhere else are left out.
#pragma once

#include <litehtml/litehtml.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/kpic/kpic.h"
#include "platform/ui/ui.h"

namespace htmlbrowser {

// At most this many distinct pictures per page, each file at most
// kMaxPictureBytes.
constexpr size_t kMaxPictures = 16;
constexpr size_t kMaxPictureBytes = size_t{4} << 20;

// The default styles of HTML elements, before the page's own.
extern const char kDefaultStyles[];

class CHtmlContainer final : public litehtml::document_container {
 public:
  // `folder`: the page's folder with its trailing '/' (UTF-8); empty allows
  // no pictures.
  explicit CHtmlContainer(std::string folder);
  ~CHtmlContainer();
  CHtmlContainer(const CHtmlContainer&) = delete;
  CHtmlContainer& operator=(const CHtmlContainer&) = delete;

  // The area the page is laid out in and drawn to.
  void SetViewport(int width, int height);
  // The DC drawing goes to between BeginDraw and EndDraw.
  void BeginDraw(HDC dc);
  void EndDraw();

  // The file name a picture source stands for in the page's folder, or
  // empty when the source is not a plain ".png" file name.
  static std::string PictureFileName(const std::string& src);

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override;
  const litehtml::tchar_t* get_default_font_name() const override;
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                    bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius, bool valid_x,
                bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

 private:
  HFONT FontOr(litehtml::uint_ptr font) const;
  HKPIC Picture(const std::string& src);
  void Fill(HDC dc, const RECT& r, litehtml::web_color colour);
  void DrawPicture(HDC dc, HKPIC picture, int x, int y, const RECT& clip);
  void ApplyClip();

  std::string m_folder;
  HDC m_measure = nullptr;
  HDC m_draw = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::set<HFONT> m_fonts;
  // Source text -> picture; 0 for a source that could not be had.
  std::map<std::string, HKPIC> m_pictures;
  std::vector<RECT> m_clips;
};

}  // namespace htmlbrowser
