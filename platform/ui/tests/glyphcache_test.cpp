#include "platform/ui/glyphcache.h"

#include <gtest/gtest.h>

namespace {

using platform::ui::fonts::Glyph;
using platform::ui::fonts::GlyphCache;

std::shared_ptr<const Glyph> GlyphOf(size_t bytes) {
  auto g = std::make_shared<Glyph>();
  g->coverage.assign(bytes, 1);
  return g;
}

TEST(GlyphCache, KeepsTheMostRecentlyUsedWithinItsBounds) {
  GlyphCache cache(3, 1 << 20);
  for (uint64_t k = 1; k <= 3; ++k) cache.Put(k, GlyphOf(10));
  ASSERT_NE(cache.Find(1), nullptr);  // 1 is now the most recent
  cache.Put(4, GlyphOf(10));          // drops 2, the least recent
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_NE(cache.Find(1), nullptr);
  EXPECT_EQ(cache.Find(2), nullptr);
  EXPECT_NE(cache.Find(3), nullptr);
  EXPECT_NE(cache.Find(4), nullptr);
}

TEST(GlyphCache, IsBoundedInBytesAndKeepsAGlyphInUse) {
  GlyphCache cache(100, 1000);
  for (uint64_t k = 0; k < 50; ++k) cache.Put(k, GlyphOf(100));
  EXPECT_LE(cache.Bytes(), 1000u);
  EXPECT_NE(cache.Find(49), nullptr);
  // A glyph larger than the whole budget is still held alone, and what a
  // drawer holds outlives its eviction.
  std::shared_ptr<const Glyph> held = cache.Find(49);
  cache.Put(99, GlyphOf(5000));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(held->coverage.size(), 100u);
  // Putting a key again replaces it without counting it twice.
  cache.Put(99, GlyphOf(10));
  cache.Put(99, GlyphOf(20));
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Find(99)->coverage.size(), 20u);
}

}  // namespace
