// CSettingsList: ordered key-value pairs with the key rules of the string
// dictionary (keys trimmed, compared folding A-Z only), indexed by a hash so
// that applying any number of operations from a file costs linear time. The
// configuration settings build their dictionaries with it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win32/types.h"

struct IStringDictionary;

class CSettingsList {
 public:
  // Replaces the value of the equal key (its stored text stays) or appends.
  void Set(std::wstring_view key, std::wstring_view value);
  void Remove(std::wstring_view key);
  void Clear();
  // The value of the equal key, or null when there is none.
  const std::wstring* Find(std::wstring_view key) const;
  size_t Count() const { return m_index.size(); }

  // Replaces the content with the pairs of `from`, in its order (a later
  // duplicate key replaces the value of the earlier one).
  void AssignFrom(IStringDictionary* from);
  // Replaces the content of `to` with the pairs, in order.
  HRESULT CopyTo(IStringDictionary* to) const;
  // Calls `visit(key, value)` for every pair in order.
  template <class F>
  void ForEach(F&& visit) const {
    for (const Slot& s : m_slots)
      if (s.live) visit(s.key, s.value);
  }

 private:
  struct Slot {
    std::wstring key;
    std::wstring value;
    bool live;
  };
  // The key as stored and compared: trimmed; its folded form is the index.
  static std::wstring IndexKey(std::wstring_view trimmed);
  // Drops removed slots when they outnumber the live ones.
  void Compact();

  std::vector<Slot> m_slots;
  std::unordered_map<std::wstring, size_t> m_index;
};
