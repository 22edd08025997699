/*
 * Implements an index-based list of strings and the function that creates it. Incoming null text
 * is stored or searched as an empty string, and the methods taking an index share InRange, whose
 * unsigned cast rejects negatives too: -1 becomes 4294967295.
 */
#include "plexor/stringcollection.h"

#include "shared/pooled.h"

namespace {
const wchar_t* Text(const wchar_t* text) { return text ? text : L""; }
}  // namespace

HRESULT CStringCollection::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStringCollection>(this, iid, out);
}

int32_t CStringCollection::Add(const wchar_t* text) {
  m_items.emplace_back(Text(text));
  return static_cast<int32_t>(m_items.size() - 1);
}

HRESULT CStringCollection::SetAt(int32_t index, const wchar_t* text) {
  if (!InRange(index)) return E_INVALIDARG;
  m_items[static_cast<uint32_t>(index)] = Text(text);
  return S_OK;
}

HRESULT CStringCollection::InsertAt(int32_t index, const wchar_t* text) {
  // The index must name an existing item, so inserting at the count is refused, as is index 0 in
  // an empty list; Add appends.
  if (!InRange(index)) return E_INVALIDARG;
  m_items.emplace(m_items.begin() + static_cast<uint32_t>(index), Text(text));
  return S_OK;
}

HRESULT CStringCollection::RemoveAt(int32_t index) {
  if (!InRange(index)) return E_INVALIDARG;
  m_items.erase(m_items.begin() + static_cast<uint32_t>(index));
  return S_OK;
}

void CStringCollection::Clear() { m_items.clear(); }

int32_t CStringCollection::GetCount() { return static_cast<int32_t>(m_items.size()); }

const wchar_t* CStringCollection::GetAt(int32_t index) {
  // The pointer belongs to the stored string, so it must not be used after that item is changed or
  // removed.
  return InRange(index) ? m_items[static_cast<uint32_t>(index)].c_str() : L"";
}

int32_t CStringCollection::Find(const wchar_t* text) {
  const std::wstring_view wanted = Text(text);
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i] == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

HRESULT CStringCollection::Assign(IStringCollection* from) {
  // Without this test the clear below would empty the source before it is read.
  if (from == this) return S_OK;  // a collection assigned to itself stays as it is
  m_items.clear();
  if (from == nullptr) return S_FALSE;
  const int32_t count = from->GetCount();
  for (int32_t i = 0; i < count; ++i) m_items.emplace_back(Text(from->GetAt(i)));
  return S_OK;
}

HRESULT CStringCollection::Clone(IStringCollection** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<CStringCollection> copy = CreatePooled<CStringCollection>();
  // Copies the strings themselves, so later changes to either collection don't show in the other.
  copy->m_items = m_items;
  *out = copy.Detach();
  return S_OK;
}

HRESULT CreateStringCollection(IStringCollection** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CStringCollection>().Detach();
  return S_OK;
}
