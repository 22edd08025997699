// Rendered glyphs kept for reuse, least recently used dropped first, bounded
// in count and in coverage bytes. Not locked: its owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace platform {
namespace ui {
namespace fonts {

// One character drawn at one size: its advance and its ink as 8-bit
// coverage, placed relative to the pen on the baseline.
struct Glyph {
  int32_t advance = 0;
  int32_t left = 0;  // columns from the pen to the ink
  int32_t top = 0;   // rows of ink above the baseline
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> coverage;  // width * height, rows top-down
};

class GlyphCache {
 public:
  GlyphCache(size_t maxGlyphs, size_t maxBytes) : m_maxGlyphs(maxGlyphs), m_maxBytes(maxBytes) {}

  // Null when not held.
  std::shared_ptr<const Glyph> Find(uint64_t key);
  void Put(uint64_t key, std::shared_ptr<const Glyph> glyph);
  size_t Count() const { return m_map.size(); }
  size_t Bytes() const { return m_bytes; }

 private:
  struct Entry {
    uint64_t key;
    std::shared_ptr<const Glyph> glyph;
  };
  size_t m_maxGlyphs;
  size_t m_maxBytes;
  size_t m_bytes = 0;
  std::list<Entry> m_order;  // most recently used first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> m_map;
};

}  // namespace fonts
}  // namespace ui
}  // namespace platform
