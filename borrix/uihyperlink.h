// CUIHyperLink: a text link in a dialog. It shows its text in blue with an
// underlined font on a transparent background and sizes itself to the text;
// it takes the mouse (hit tests answer client area); a left-button press
// takes the focus and the release opens the URL, as does the space key.
//
// Opening goes through the process's link opener (the shell's "open" verb
// on the system; headless there is none unless a host or test sets one).
// Only http and https URLs are handed to it: a link from an update list
// never starts a program or opens a local file. On success the link is
// marked visited and redrawn; on failure the reason is kept as the text a
// message box would show ("Can't open link:\n\n" and the shell's reason).
#pragma once

#include <functional>
#include <string>

#include "platform/ui/uitypes.h"

class CUIHyperLink {
 public:
  // Opens a URL: a shell result, above 32 on success.
  using Opener = std::function<int(const std::wstring& url)>;
  static void SetOpener(Opener opener);
  // The reason text of a shell result.
  static std::wstring FailureReason(int shellResult);

  CUIHyperLink() = default;
  ~CUIHyperLink();
  CUIHyperLink(const CUIHyperLink&) = delete;
  CUIHyperLink& operator=(const CUIHyperLink&) = delete;

  bool Create(HWND parent, int id, const RECT& rect);
  HWND Hwnd() const { return m_hwnd; }
  // The target and the text shown (the window sizes itself to the text).
  void SetURL(const std::wstring& url) { m_url = url; }
  const std::wstring& URL() const { return m_url; }
  void SetText(const std::wstring& text);
  bool Visited() const { return m_visited; }
  // The message of the last failed open; empty after a success.
  const std::wstring& LastFailure() const { return m_failure; }
  void Open();

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();
  void SizeToText();

  HWND m_hwnd = nullptr;
  HFONT m_font = nullptr;
  std::wstring m_url;
  bool m_visited = false;
  std::wstring m_failure;
};
