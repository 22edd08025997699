// The web browser control that shows the waiting page, as the player
// control uses it: a window that navigates to a page.
//
// Headless there is no browser: the stand-in CHeadlessBrowser makes the
// window and keeps the pages it was sent to. A host with a real browser
// sets a factory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/uitypes.h"

class IWebBrowser {
 public:
  virtual ~IWebBrowser() = default;
  virtual HWND Window() const = 0;
  // Navigate with the URL and four empty optional arguments.
  virtual HRESULT Navigate(const std::wstring& url) = 0;
  // What the player's state is, for a page that shows it: the text of the
  // page's elements with the ids "zep-state" and "zep-hint" (the default
  // waiting page has both), now and on later pages; a page without them
  // is left as it is. A browser that cannot do it answers E_NOTIMPL.
  virtual HRESULT ShowWaitingText(const std::wstring&, const std::wstring&) { return E_NOTIMPL; }
};

// Makes a visible browser window named `name` with child id `id` under
// `parent` (an empty rectangle); null when it cannot be made.
using WebBrowserFactory = std::function<std::unique_ptr<IWebBrowser>(HWND parent, int id, const wchar_t* name)>;
// Null restores the headless stand-in.
void SetWebBrowserFactory(WebBrowserFactory factory);
std::unique_ptr<IWebBrowser> CreateWebBrowser(HWND parent, int id, const wchar_t* name);

// The stand-in: a window of class "ZepWebBrowser".
class CHeadlessBrowser : public IWebBrowser {
 public:
  ~CHeadlessBrowser() override;
  bool Create(HWND parent, int id, const wchar_t* name);

  HWND Window() const override { return m_hwnd; }
  HRESULT Navigate(const std::wstring& url) override;
  HRESULT ShowWaitingText(const std::wstring& state, const std::wstring& hint) override;

  const std::vector<std::wstring>& Pages() const { return m_pages; }
  // The latest 16 waiting texts handed to it, {state, hint}, in order.
  const std::vector<std::pair<std::wstring, std::wstring>>& WaitingTexts() const { return m_texts; }
  std::wstring CurrentPage() const { return m_pages.empty() ? std::wstring() : m_pages.back(); }

 private:
  HWND m_hwnd = nullptr;
  std::vector<std::wstring> m_pages;
  std::vector<std::pair<std::wstring, std::wstring>> m_texts;
};
