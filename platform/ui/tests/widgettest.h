// Test support for the library's modal pop-ups (menu windows, message
// boxes): a script of steps run one per idle turn of the modal loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ui.h"

namespace uitest {

using Step = std::function<void(HWND)>;

// An observer that runs step i at the i-th idle turn, then `end` at every
// later turn (so a test whose steps did not close the pop-up still ends).
inline std::function<void(HWND)> Scripted(std::vector<Step> steps, Step end, int* turns = nullptr) {
  auto state = std::make_shared<std::pair<std::vector<Step>, size_t>>(std::move(steps), 0);
  return [state, end, turns](HWND w) {
    if (turns) ++*turns;
    if (state->second < state->first.size()) {
      state->first[state->second++](w);
    } else {
      end(w);
    }
  };
}

inline POINT CentreOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Whether some pixel of `r` in `hwnd` satisfies `pred`.
inline bool AnyPixel(HWND hwnd, const RECT& r, const std::function<bool(COLORREF)>& pred) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const COLORREF c = platform::ui::test::PixelOf(hwnd, x, y);
      if (c != CLR_INVALID && pred(c)) return true;
    }
  return false;
}

inline int Darkest(COLORREF c) { return std::min({GetRValue(c), GetGValue(c), GetBValue(c)}); }

}  // namespace uitest
