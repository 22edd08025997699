/*
 * Turns PNG bytes into opaque blue-green-red rows through libpng's simplified read calls. The
 * header is read and its size judged first, then the pixels are decoded and reordered; the output
 * is written only after decoding has succeeded, so a refused file leaves it unchanged.
 */
#include "platform/kpic/pngdecode.h"

#include <png.h>

#include "platform/kpic/kpic.h"

namespace kpic {

bool DecodePng(const void* data, size_t size, Image* out) {
  if (!data || !out || size < 8 || size > kMaxFileBytes) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    png_image_free(&image);
    return false;
  }
  // The header's size is checked before anything is allocated for it.
  const int64_t w = image.width, h = image.height;
  // The sides can pass and the area still fail: 4096 x 1024 is exactly 4 Mi and accepted, 4096 x
  // 1025 is not.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    png_image_free(&image);
    return false;
  }
  // Asking for RGBA makes libpng convert palette, grey and 16-bit images to 4 bytes a pixel.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(static_cast<size_t>(w * h * 4));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  out->bgra.resize(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    uint8_t* px = &out->bgra[i];
    // There is no blending: alpha 127 turns into the key colour, alpha 128 keeps its colour in
    // full.
    if (rgba[i + 3] < 128) {
      px[0] = GetBValue(kKeyColour);
      px[1] = GetGValue(kKeyColour);
      px[2] = GetRValue(kKeyColour);
    } else {
      px[0] = rgba[i + 2];
      px[1] = rgba[i + 1];
      px[2] = rgba[i];
    }
    px[3] = 0xFF;
  }
  return true;
}

}  // namespace kpic
