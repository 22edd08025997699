// Handle tables: every object is reached through a handle that carries its
// kind, its slot and the slot's generation, so a handle of another kind or a
// stale handle finds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
namespace ui {

// The value becomes the top byte of a handle.
enum class HandleKind : uint8_t { Window = 1, Gdi = 2, Dc = 3, Menu = 4, Cursor = 5 };

template <class T, HandleKind K>
class HandleTable {
 public:
  uintptr_t Add(std::unique_ptr<T> obj) {
    uint32_t index;
    if (!m_free.empty()) {
      index = m_free.back();
      m_free.pop_back();
    } else {
      index = static_cast<uint32_t>(m_slots.size());
      m_slots.emplace_back();
    }
    Slot& s = m_slots[index];
    // Generations run from 1 to 0xFFFFFF and skip 0 on wrapping. Reusing a slot changes its
    // generation, so handles to the slot's previous object stop matching.
    s.generation = (s.generation + 1) & 0xFFFFFFu;
    if (s.generation == 0) s.generation = 1;
    s.obj = std::move(obj);
    return Encode(index, s.generation);
  }

  T* Get(uintptr_t h) const {
    const Slot* s = Find(h);
    return s ? s->obj.get() : nullptr;
  }

  std::unique_ptr<T> Remove(uintptr_t h) {
    Slot* s = const_cast<Slot*>(Find(h));
    if (!s) return nullptr;
    // Emptying the slot is enough for Find to reject the handle; the generation moves on only when
    // Add reuses the slot.
    std::unique_ptr<T> out = std::move(s->obj);
    m_free.push_back(static_cast<uint32_t>(s - m_slots.data()));
    return out;
  }

  template <class Fn>
  void ForEach(Fn fn) const {
    for (size_t i = 0; i < m_slots.size(); ++i)
      if (m_slots[i].obj) fn(Encode(static_cast<uint32_t>(i), m_slots[i].generation), *m_slots[i].obj);
  }

 private:
  struct Slot {
    uint32_t generation = 0;
    std::unique_ptr<T> obj;
  };

  static uintptr_t Encode(uint32_t index, uint32_t generation) {
    // Kind in bits 56 to 63, generation in 32 to 55, index plus one in the low 32. Kind 2, slot 0,
    // generation 1 gives 0x0200000100000001. The plus one lets Find treat a zero low half as no
    // slot.
    return (uintptr_t{static_cast<uint8_t>(K)} << 56) | (uintptr_t{generation} << 32) | (uintptr_t{index} + 1);
  }

  const Slot* Find(uintptr_t h) const {
    if ((h >> 56) != static_cast<uint8_t>(K)) return nullptr;
    const uint64_t low = h & 0xFFFFFFFFu;
    if (low == 0 || low > m_slots.size()) return nullptr;
    const Slot& s = m_slots[low - 1];
    if (!s.obj || s.generation != ((h >> 32) & 0xFFFFFFu)) return nullptr;
    return &s;
  }

  std::vector<Slot> m_slots;
  // Indexes of emptied slots, taken last in first out before the vector grows.
  std::vector<uint32_t> m_free;
};

}  // namespace ui
}  // namespace platform
