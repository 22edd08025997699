/*
 * Parses a page with litehtml, lays it out and draws it onto a device context. Load and Layout may
 * come in either order: State remembers the size, and each of them lays the page out once there is
 * both a document and a positive width. Draw then uses the result of the last layout.
 */
#include "zeptractrl/ctrl/htmlbrowserview.h"

#include <litehtml/litehtml.h>

#include <algorithm>

#include "zeptractrl/ctrl/htmlbrowsercontainer.h"

namespace htmlbrowser {

namespace {

// Layout widths and heights are kept within what a window can have.
constexpr int kMaxSide = 16384;

}  // namespace

struct CHtmlView::State {
  litehtml::context context;
  // Declared before the document: the document gives its fonts back to the
  // container when it goes.
  std::unique_ptr<CHtmlContainer> container;
  litehtml::document::ptr document;
  int width = 0;
  int height = 0;
};

CHtmlView::CHtmlView() : m_state(std::make_unique<State>()) {
  m_state->context.load_master_stylesheet(kDefaultStyles);
}

CHtmlView::~CHtmlView() {
  m_state->document.reset();
  m_state->container.reset();
}

void CHtmlView::Load(const std::string& html, const std::string& folder) {
  // The old document must go before its container is replaced, or it would give its fonts back to
  // a destroyed object.
  m_state->document.reset();
  m_state->container = std::make_unique<CHtmlContainer>(folder);
  // Set before parsing, because litehtml asks the container for media features while it builds the
  // document.
  m_state->container->SetViewport(m_state->width, m_state->height);
  m_state->document = litehtml::document::createFromUTF8(html.c_str(), m_state->container.get(), &m_state->context);
  if (m_state->document && m_state->width > 0) m_state->document->render(m_state->width);
}

void CHtmlView::Layout(int width, int height) {
  // A negative side becomes 0, and 20000 becomes 16384.
  m_state->width = std::max(0, std::min(kMaxSide, width));
  m_state->height = std::max(0, std::min(kMaxSide, height));
  if (!m_state->container) return;
  m_state->container->SetViewport(m_state->width, m_state->height);
  if (!m_state->document) return;
  // Media queries are checked again first, so that render works with the styles for the new size.
  m_state->document->media_changed();
  if (m_state->width > 0) m_state->document->render(m_state->width);
}

void CHtmlView::Draw(HDC dc, const RECT& area) {
  if (!dc || area.left >= area.right || area.top >= area.bottom) return;
  FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  if (!m_state->document || m_state->width <= 0) return;
  litehtml::position clip(0, 0, static_cast<int>(area.right - area.left), static_cast<int>(area.bottom - area.top));
  m_state->container->BeginDraw(dc);
  m_state->document->draw(reinterpret_cast<litehtml::uint_ptr>(dc), area.left, area.top, &clip);
  m_state->container->EndDraw();
}

bool CHtmlView::HasPage() const { return m_state->document != nullptr; }

int CHtmlView::PageHeight() const { return m_state->document ? m_state->document->height() : 0; }

}  // namespace htmlbrowser
