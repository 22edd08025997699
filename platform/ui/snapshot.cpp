// Writing what a window shows to a PNG file.
#include <png.h>

#include "platform/ui/uitest.h"

namespace platform {
namespace ui {
namespace test {

bool SavePng(HWND hwnd, const std::string& path) {
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  if (!ReadPixels(hwnd, &rgba, &width, &height) || width <= 0 || height <= 0) return false;
  // What the screen would show is opaque.
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0xFF;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

}  // namespace test
}  // namespace ui
}  // namespace platform
