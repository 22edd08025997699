#include "tools/player/windowtitle.h"

#include "platform/ui/winuser.h"

namespace {

// One size of the icon: a dark blue rounded square with a white "play"
// triangle, its edges softened by coverage.
void DrawIcon(int size, std::vector<uint32_t>* out) {
  out->push_back(static_cast<uint32_t>(size));
  out->push_back(static_cast<uint32_t>(size));
  const double s = size;
  const double radius = s * 0.2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Inside the rounded square: distance to the inner rectangle.
      const double cx = px < radius ? radius - px : (px > s - radius ? px - (s - radius) : 0);
      const double cy = py < radius ? radius - py : (py > s - radius ? py - (s - radius) : 0);
      const double d = cx * cx + cy * cy;
      double alpha = d <= (radius - 1) * (radius - 1) ? 1.0 : (d >= radius * radius ? 0.0 : 0.5);
      if (cx == 0 || cy == 0) alpha = 1.0;
      // The triangle: from (0.38, 0.28) and (0.38, 0.72) to (0.74, 0.5).
      const double u = px / s, v = py / s;
      const bool inTriangle = u >= 0.38 && u <= 0.74 && (v - 0.5) <= (0.74 - u) * (0.22 / 0.36) &&
                              (0.5 - v) <= (0.74 - u) * (0.22 / 0.36);
      const uint32_t rgb = inTriangle ? 0xFFFFFFu : 0x1F4E9Au;
      out->push_back((static_cast<uint32_t>(alpha * 255.0 + 0.5) << 24) | rgb);
    }
  }
}

}  // namespace

std::wstring PlayerTitle(const std::wstring& channelName) {
  if (channelName.empty()) return kPlayerTitle;
  return channelName + L" - " + kPlayerTitle;
}

std::vector<uint32_t> PlayerIcon() {
  std::vector<uint32_t> data;
  for (int size : {16, 32, 48}) DrawIcon(size, &data);
  return data;
}
