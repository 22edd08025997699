/*
 * Keeps a recency list and a map from key to list position in step, so neither lookup nor eviction
 * scans the entries. The byte total follows both insertions and removals.
 */
#include "platform/ui/glyphcache.h"

namespace platform {
namespace ui {
namespace fonts {

namespace {
size_t BytesOf(const Glyph& g) { return sizeof(Glyph) + g.coverage.size(); }
}  // namespace

std::shared_ptr<const Glyph> GlyphCache::Find(uint64_t key) {
  auto it = m_map.find(key);
  if (it == m_map.end()) return nullptr;
  m_order.splice(m_order.begin(), m_order, it->second);
  return it->second->glyph;
}

void GlyphCache::Put(uint64_t key, std::shared_ptr<const Glyph> glyph) {
  if (!glyph) return;
  auto it = m_map.find(key);
  if (it != m_map.end()) {
    m_bytes -= BytesOf(*it->second->glyph);
    m_order.erase(it->second);
    m_map.erase(it);
  }
  m_bytes += BytesOf(*glyph);
  m_order.push_front(Entry{key, std::move(glyph)});
  m_map[key] = m_order.begin();
  // The newest entry stays even when it alone exceeds the byte limit.
  while (m_order.size() > 1 && (m_order.size() > m_maxGlyphs || m_bytes > m_maxBytes)) {
    m_bytes -= BytesOf(*m_order.back().glyph);
    m_map.erase(m_order.back().key);
    m_order.pop_back();
  }
}

}  // namespace fonts
}  // namespace ui
}  // namespace platform
