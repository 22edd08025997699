// The volume slider: a track drawn in two halves (the level left of the
// thumb, the rest right of it) and a thumb dragged along it. Its value runs
// from 0 to 100. Each drag step and the end of a drag send the registered
// message "CUIVolumeControl.VolumeChanged" to the slider's grandparent (the
// control window) with wParam 1 and lParam pointing to the value (double).
#pragma once

#include "zeptractrl/uikit/picture.h"
#include "zeptractrl/uikit/uiwnd.h"

class CUIVolumeControl : public CUIWnd {
 public:
  enum ThumbState { kNormal = 0, kHover = 1, kDragging = 2 };
  static constexpr UINT kTrackPicture = 237;
  static constexpr UINT kThumbPicture = 236;
  static constexpr COLORREF kKeyColour = RGB(255, 0, 255);
  // Track: 3 px caps and a 33 px middle piece; the thumb travels from 3 px
  // after the left edge to 4 px before the right edge, 1 px from the top.
  static constexpr int kCap = 3;
  static constexpr int kMiddle = 33;
  static constexpr int kTravelLeft = 3;
  static constexpr int kTravelRight = 4;
  static constexpr int kThumbTop = 1;

  // The registered message's value (registered when the module loads).
  static UINT VolumeChangedMessage();

  CUIVolumeControl();

  // The track (237) and thumb (236) pictures of this module; false when
  // either is missing.
  bool LoadPictures();
  BOOL Create(DWORD style, const RECT& rect, HWND parent, UINT id);
  // Ignored while the thumb is dragged; redraws without notifying. Values
  // outside 0 to 100 are held at the nearer end; NaN is ignored.
  void SetValue(double value);

  double GetValue() const { return m_value; }
  bool IsDragging() const { return m_dragging; }
  int GetThumbState() const { return m_thumbState; }
  double GetDragStartValue() const { return m_dragStartValue; }
  RECT GetThumbRect() const;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  int ClientWidth() const;
  int ThumbCentre() const;
  HRGN ThumbShape() const;
  void OnPaint();
  void OnButtonDown(POINT p);
  void OnMouseMove(POINT p);
  void OnButtonUp();
  void Redraw();
  void Notify();

  double m_value = 0;
  bool m_dragging = false;
  double m_dragStartValue = 0;
  int m_dragOffset = 0;
  int m_thumbState = kNormal;
  CPicture m_track;
  CPicture m_thumb;
};
