/*
 * Keeps pairs in a vector of slots in insertion order, with a hash from each folded key to its
 * slot number. Setting, finding and removing all trim and fold the key first, so they meet at the
 * same entry. Removal only marks a slot dead, and compaction later closes the gaps and renumbers
 * the index. Copying out lends the live pairs to the target dictionary through a temporary view.
 */
#include "tessory/settingslist.h"

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"

namespace {

// A read-only dictionary over the pairs of a settings list, handed to
// IStringDictionary::Assign, which copies pairs by index as they are (the
// keys here are unique already). It lives on the stack for one call, so it
// does not count references.
class CPairsView final : public IStringDictionary {
 public:
  explicit CPairsView(const std::vector<std::pair<const std::wstring*, const std::wstring*>>& pairs)
      : m_pairs(pairs) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IStringDictionary>(this, iid, out);
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT Insert(const wchar_t*, const wchar_t*) override { return E_NOTIMPL; }
  void Set(const wchar_t*, const wchar_t*) override {}
  void Remove(const wchar_t*) override {}
  void Clear() override {}
  bool Exists(const wchar_t*) override { return false; }
  const wchar_t* Get(const wchar_t*) override { return L""; }
  int32_t GetCount() override { return static_cast<int32_t>(m_pairs.size()); }
  const wchar_t* GetKey(int32_t index) override {
    return InRange(index) ? m_pairs[static_cast<uint32_t>(index)].first->c_str() : L"";
  }
  const wchar_t* GetValue(int32_t index) override {
    return InRange(index) ? m_pairs[static_cast<uint32_t>(index)].second->c_str() : L"";
  }
  HRESULT SetValue(int32_t, const wchar_t*) override { return E_NOTIMPL; }
  HRESULT RemoveAt(int32_t) override { return E_NOTIMPL; }
  HRESULT Assign(IStringDictionary*) override { return E_NOTIMPL; }
  HRESULT Clone(IStringDictionary**) override { return E_NOTIMPL; }
  HRESULT Merge(IStringDictionary*) override { return E_NOTIMPL; }

 private:
  // A negative index turns into a huge unsigned value (-1 becomes 0xFFFFFFFF), so one comparison
  // rejects both ends.
  bool InRange(int32_t index) const { return static_cast<uint32_t>(index) < m_pairs.size(); }

  // Borrowed: the vector, and the slot strings it points to, must stay unchanged while the view is
  // in use.
  const std::vector<std::pair<const std::wstring*, const std::wstring*>>& m_pairs;
};

}  // namespace

std::wstring CSettingsList::IndexKey(std::wstring_view trimmed) {
  std::wstring folded(trimmed);
  for (wchar_t& c : folded) c = platform::FoldAZ(c);
  return folded;
}

void CSettingsList::Set(std::wstring_view key, std::wstring_view value) {
  const std::wstring_view k = platform::Trim(key);
  // The size before the append is the number the new slot will get; an existing entry keeps its
  // own.
  auto [it, added] = m_index.try_emplace(IndexKey(k), m_slots.size());
  if (!added) {
    m_slots[it->second].value.assign(value);
    return;
  }
  try {
    m_slots.push_back(Slot{std::wstring(k), std::wstring(value), true});
  } catch (...) {
    // Without this the index would name a slot that was never added.
    m_index.erase(it);
    throw;
  }
}

void CSettingsList::Remove(std::wstring_view key) {
  const auto it = m_index.find(IndexKey(platform::Trim(key)));
  if (it == m_index.end()) return;
  Slot& slot = m_slots[it->second];
  // The slot stays in place because erasing it would shift the later slots and make their index
  // entries wrong.
  slot.live = false;
  slot.key.clear();
  slot.value.clear();
  m_index.erase(it);
  Compact();
}

void CSettingsList::Clear() {
  m_slots.clear();
  m_index.clear();
}

const std::wstring* CSettingsList::Find(std::wstring_view key) const {
  const auto it = m_index.find(IndexKey(platform::Trim(key)));
  return it == m_index.end() ? nullptr : &m_slots[it->second].value;
}

void CSettingsList::Compact() {
  // With 64 slots, 33 live ones wait (66 > 64) and 32 compact. At least half the slots go each
  // time, so the moves are paid for by earlier removals.
  if (m_slots.size() < 64 || m_slots.size() < 2 * m_index.size()) return;
  size_t to = 0;
  for (size_t from = 0; from < m_slots.size(); ++from) {
    if (!m_slots[from].live) continue;
    if (to != from) m_slots[to] = std::move(m_slots[from]);
    // Read from the destination, since the source key may just have been moved away.
    m_index[IndexKey(m_slots[to].key)] = to;
    ++to;
  }
  m_slots.resize(to);
}

void CSettingsList::AssignFrom(IStringDictionary* from) {
  Clear();
  if (from == nullptr) return;
  const int32_t count = from->GetCount();
  for (int32_t i = 0; i < count; ++i) Set(from->GetKey(i), from->GetValue(i));
}

HRESULT CSettingsList::CopyTo(IStringDictionary* to) const {
  if (to == nullptr) return E_INVALIDARG;
  // The view reports its count as int32_t.
  if (m_index.size() > 0x7FFFFFFFu) return E_FAIL;
  std::vector<std::pair<const std::wstring*, const std::wstring*>> pairs;
  pairs.reserve(m_index.size());
  ForEach([&](const std::wstring& k, const std::wstring& v) { pairs.emplace_back(&k, &v); });
  CPairsView view(pairs);
  const HRESULT hr = to->Assign(&view);
  return hr == S_FALSE ? S_OK : hr;
}
