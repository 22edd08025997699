/*
 * Keeps counted references in a vector, in order, with null entries and repeated objects allowed.
 * Methods that drop entries first move the references into a local, which releases them on return.
 * Index checks cast to unsigned, so one comparison refuses negative and too large values alike.
 */
#include "tessory/common/objectlist.h"

#include <utility>

#include "shared/pooled.h"

HRESULT CObjectList::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IObjectList>(this, iid, out);
}

HRESULT CObjectList::GetCount(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<int32_t>(m_items.size());
  return S_OK;
}

HRESULT CObjectList::GetAt(int32_t index, const QKIID& iid, void** out) {
  if (out == nullptr || !InRange(index)) return E_INVALIDARG;
  IQKUnknown* item = m_items[static_cast<uint32_t>(index)].Get();
  if (item == nullptr) {
    // A null entry has no interface to give.
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The entry answers for the interface itself, and on success the caller owns the new reference.
  return item->QueryInterface(iid, out);
}

// Entries that leave the list are released only after the list is
// consistent again, so an object whose destructor reaches back into the list
// sees it whole.
HRESULT CObjectList::SetAt(int32_t index, IQKUnknown* item) {
  if (!InRange(index)) return E_INVALIDARG;
  CQKPtr<IQKUnknown> old(item);
  // After the swap `old` holds the previous entry, released at the closing brace.
  old.Swap(m_items[static_cast<uint32_t>(index)]);
  return S_OK;
}

HRESULT CObjectList::InsertAt(int32_t index, IQKUnknown* item) {
  // An index equal to the size is allowed and appends; -1 becomes 4294967295 and is refused.
  if (static_cast<uint32_t>(index) > m_items.size()) return E_INVALIDARG;
  m_items.insert(m_items.begin() + static_cast<uint32_t>(index), CQKPtr<IQKUnknown>(item));
  return S_OK;
}

HRESULT CObjectList::RemoveAt(int32_t index) {
  if (!InRange(index)) return E_INVALIDARG;
  // Moving the reference out leaves a null entry, so erase releases nothing.
  CQKPtr<IQKUnknown> old = std::move(m_items[static_cast<uint32_t>(index)]);
  m_items.erase(m_items.begin() + static_cast<uint32_t>(index));
  return S_OK;
}

HRESULT CObjectList::Add(IQKUnknown* item) {
  m_items.emplace_back(item);
  return S_OK;
}

HRESULT CObjectList::Clear() {
  std::vector<CQKPtr<IQKUnknown>> old;
  old.swap(m_items);
  return S_OK;
}

HRESULT CObjectList::Clone(IObjectList** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<CObjectList> copy = CreatePooled<CObjectList>();
  // Copies the references, not the objects: both lists share them.
  copy->m_items = m_items;
  *out = copy.Detach();
  return S_OK;
}

HRESULT CreateObjectList(IObjectList** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CObjectList>().Detach();
  return S_OK;
}
