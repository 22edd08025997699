// The waiting-page browser of the player control on a screen: a child
// window (class "ZepHtmlBrowser") that shows local pages laid out by
// litehtml and drawn with the window services. Pages are read from disk
// only (a plain path or a file:// URL, at most 1 MiB; pictures only as PNG
// files in the page's folder). A web address is never fetched: the window
// shows the address and says it opens in a web browser. A page that cannot
// be read shows a plain message. The page is laid out again when the window
// changes size; there is no scrolling (what does not fit is cut off).
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "zeptractrl/ctrl/htmlbrowserpage.h"
#include "zeptractrl/ctrl/htmlbrowserview.h"
#include "zeptractrl/ctrl/webbrowser.h"

class CHtmlBrowser : public IWebBrowser {
 public:
  // The addresses kept for Pages(), the latest last.
  static constexpr size_t kKeptPages = 16;

  CHtmlBrowser();
  ~CHtmlBrowser() override;
  CHtmlBrowser(const CHtmlBrowser&) = delete;
  CHtmlBrowser& operator=(const CHtmlBrowser&) = delete;

  bool Create(HWND parent, int id, const wchar_t* name);

  HWND Window() const override { return m_hwnd; }
  HRESULT Navigate(const std::wstring& url) override;
  HRESULT ShowWaitingText(const std::wstring& state, const std::wstring& hint) override;

  const std::deque<std::wstring>& Pages() const { return m_pages; }
  std::wstring CurrentPage() const { return m_pages.empty() ? std::wstring() : m_pages.back(); }
  // What the window shows for the current page.
  htmlbrowser::PageKind Shown() const { return m_shown; }
  // The width the page was last laid out to.
  int LayoutWidth() const { return m_layoutWidth; }

  // The window class's procedure.
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Relayout(int width, int height);
  void Paint();
  // Lays the current page out again with the waiting texts in it.
  void Show();

  HWND m_hwnd = nullptr;
  std::deque<std::wstring> m_pages;
  htmlbrowser::PageKind m_shown = htmlbrowser::PageKind::kMissing;
  htmlbrowser::Page m_page;  // as read
  std::string m_stateText;   // UTF-8; shown only once given
  std::string m_hintText;
  bool m_hasTexts = false;
  htmlbrowser::CHtmlView m_view;
  int m_layoutWidth = 0;
};

// The factory for SetWebBrowserFactory.
std::unique_ptr<IWebBrowser> CreateHtmlBrowser(HWND parent, int id, const wchar_t* name);

// Makes CreateHtmlBrowser the browser factory, unless the environment
// variable ZEP_WEB_BROWSER is "standin" (the headless stand-in stays).
void InstallHtmlBrowser();
