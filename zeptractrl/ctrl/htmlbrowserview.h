// One laid-out page of the waiting-page renderer: parsed by litehtml from
// UTF-8 HTML, laid out to a width and drawn onto a device context.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ui.h"

namespace htmlbrowser {

class CHtmlContainer;

class CHtmlView {
 public:
  CHtmlView();
  ~CHtmlView();
  CHtmlView(const CHtmlView&) = delete;
  CHtmlView& operator=(const CHtmlView&) = delete;

  // Replaces the page. `folder` (UTF-8, trailing '/') is where its pictures
  // may come from; empty allows none.
  void Load(const std::string& html, const std::string& folder);
  // Lays the page out to the area's width; the height serves the page's
  // media queries and the root background.
  void Layout(int width, int height);
  // Draws the page at the area's top-left corner, clipped to the area; the
  // area is first filled white, as a browser's canvas.
  void Draw(HDC dc, const RECT& area);

  bool HasPage() const;
  // The laid-out page's height (0 without a page).
  int PageHeight() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace htmlbrowser
