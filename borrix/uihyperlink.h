// CUIHyperLink: a text link in a dialog. It shows its text in blue with an
// underlined font on a transparent background and sizes itself to the text
// (keeping its horizontal centre when made with SS_CENTER); it takes the
// mouse (hit tests answer client area), shows the hand cursor and a tooltip
// with its URL; a left-button press takes the focus and the release opens
// the URL, as does the space key.
//
// Opening is the shell's "open" verb on the URL (platform/shell; a host or
// a test may set an opener instead). Only http and https URLs are handed
// to it: a link from an update list never starts a program or opens a
// local file. On success the link is marked visited and redrawn; on
// failure a warning beep sounds and a message box says why ("Can't open
// link:\n\n" and the shell's reason), which is also kept.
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
  // The static style that keeps the link centred.
  static constexpr DWORD kCentred = 0x00000001;  // SS_CENTER

  CUIHyperLink() = default;
  ~CUIHyperLink();
  CUIHyperLink(const CUIHyperLink&) = delete;
  CUIHyperLink& operator=(const CUIHyperLink&) = delete;

  // `style` may hold kCentred.
  bool Create(HWND parent, int id, const RECT& rect, DWORD style = 0);
  HWND Hwnd() const { return m_hwnd; }
  // The tooltip window showing the URL (null when it could not be made).
  HWND Tooltip() const { return m_tooltip; }
  // The target (also the tooltip's text) and the text shown (the window
  // sizes itself to the text).
  void SetURL(const std::wstring& url);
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
  void MakeTooltip(HWND parent);
  void Fail(int shellResult);

  HWND m_hwnd = nullptr;
  HWND m_tooltip = nullptr;
  bool m_centred = false;
  LONG m_centreX = 0;  // in the parent's client coordinates
  HFONT m_font = nullptr;
  std::wstring m_url;
  bool m_visited = false;
  std::wstring m_failure;
};
