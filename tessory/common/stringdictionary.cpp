/*
 * Stores string pairs in a vector in the order they were added and finds keys by a linear scan.
 * Insert, Set and the lookups by key trim the key they are given, and Find then compares without
 * regard to the case of A-Z. The adding methods build their copies before touching the vector,
 * because callers may pass pointers that GetKey, GetValue or Get returned.
 */
#include "tessory/common/stringdictionary.h"

#include "platform/win32/text.h"
#include "shared/pooled.h"

namespace {

// A null value is stored as the empty string.
std::wstring_view ValueOf(const wchar_t* value) { return value ? std::wstring_view(value) : std::wstring_view(); }

// The key as it is stored and compared: without surrounding white space.
// A null key is refused by the callers before it gets here.
std::wstring_view KeyOf(const wchar_t* key) { return platform::Trim(key); }

bool KeysEqual(std::wstring_view a, std::wstring_view b) {
  // Comparing lengths first means a key does not match a longer one it begins.
  return a.size() == b.size() && platform::EqualsFoldAZ(a, b);
}

}  // namespace

HRESULT CStringDictionary::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStringDictionary>(this, iid, out);
}

long CStringDictionary::Find(std::wstring_view key) const {
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    if (KeysEqual(m_pairs[i].first, key)) return static_cast<long>(i);
  }
  return -1;
}

HRESULT CStringDictionary::Insert(const wchar_t* key, const wchar_t* value) {
  if (key == nullptr) return E_INVALIDARG;
  const std::wstring_view k = KeyOf(key);
  // A key already present is refused and its value left alone; Set is the method that replaces.
  if (Find(k) >= 0) return E_UNEXPECTED;
  // Both strings are copied before the vector grows: the arguments may point
  // into this dictionary.
  Pair pair{std::wstring(k), std::wstring(ValueOf(value))};
  m_pairs.push_back(std::move(pair));
  return S_OK;
}

void CStringDictionary::Set(const wchar_t* key, const wchar_t* value) {
  if (key == nullptr) return;
  const std::wstring_view k = KeyOf(key);
  // Copied before the lookup result is used, since `value` may be the very text about to be
  // replaced.
  std::wstring v(ValueOf(value));
  const long at = Find(k);
  if (at >= 0) {
    // The value alone changes, so the key keeps the spelling it was first stored with.
    m_pairs[at].second = std::move(v);
  } else {
    Pair pair{std::wstring(k), std::move(v)};
    m_pairs.push_back(std::move(pair));
  }
}

void CStringDictionary::Remove(const wchar_t* key) {
  if (key == nullptr) return;
  const long at = Find(KeyOf(key));
  if (at >= 0) m_pairs.erase(m_pairs.begin() + at);
}

void CStringDictionary::Clear() { m_pairs.clear(); }

bool CStringDictionary::Exists(const wchar_t* key) { return key != nullptr && Find(KeyOf(key)) >= 0; }

const wchar_t* CStringDictionary::Get(const wchar_t* key) {
  if (key == nullptr) return L"";
  const long at = Find(KeyOf(key));
  // The pointer leads into the stored string and must not be kept across a change to the
  // dictionary. An absent key and an empty value look the same here; Exists tells them apart.
  return at >= 0 ? m_pairs[at].second.c_str() : L"";
}

int32_t CStringDictionary::GetCount() { return static_cast<int32_t>(m_pairs.size()); }

const wchar_t* CStringDictionary::GetKey(int32_t index) {
  return InRange(index) ? m_pairs[static_cast<uint32_t>(index)].first.c_str() : L"";
}

const wchar_t* CStringDictionary::GetValue(int32_t index) {
  return InRange(index) ? m_pairs[static_cast<uint32_t>(index)].second.c_str() : L"";
}

HRESULT CStringDictionary::SetValue(int32_t index, const wchar_t* value) {
  if (!InRange(index)) return E_INVALIDARG;
  // The temporary is complete before the old text goes, so an entry can be set from its own value.
  m_pairs[static_cast<uint32_t>(index)].second = std::wstring(ValueOf(value));
  return S_OK;
}

HRESULT CStringDictionary::RemoveAt(int32_t index) {
  if (!InRange(index)) return E_INVALIDARG;
  m_pairs.erase(m_pairs.begin() + static_cast<uint32_t>(index));
  return S_OK;
}

HRESULT CStringDictionary::Assign(IStringDictionary* from) {
  // Assigning a dictionary to itself keeps it as it is (emptying it first
  // would lose every pair).
  if (from == static_cast<IStringDictionary*>(this)) return S_OK;
  // Emptied before the null test, so assigning null clears the dictionary and reports S_FALSE.
  m_pairs.clear();
  if (from == nullptr) return S_FALSE;
  const int32_t count = from->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // Keys are taken as they stand, with no trimming or search for duplicates; order and
    // uniqueness are those of the source.
    Pair pair{std::wstring(ValueOf(from->GetKey(i))), std::wstring(ValueOf(from->GetValue(i)))};
    m_pairs.push_back(std::move(pair));
  }
  return S_OK;
}

HRESULT CStringDictionary::Clone(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<CStringDictionary> copy = CreatePooled<CStringDictionary>();
  // Copies the strings themselves, so later changes to one dictionary don't show in the other.
  copy->m_pairs = m_pairs;
  *out = copy.Detach();
  return S_OK;
}

HRESULT CStringDictionary::Merge(IStringDictionary* from) {
  if (from == nullptr) return S_FALSE;
  // Every key of a dictionary is already present in itself with its value.
  if (from == static_cast<IStringDictionary*>(this)) return S_OK;
  const int32_t count = from->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring_view key = ValueOf(from->GetKey(i));
    std::wstring value(ValueOf(from->GetValue(i)));
    // Merging OVER=new into Over=old finds the stored pair and gives Over=new; keys not found are
    // appended in the source's order.
    const long at = Find(key);
    if (at >= 0) {
      m_pairs[at].second = std::move(value);
    } else {
      Pair pair{std::wstring(key), std::move(value)};
      m_pairs.push_back(std::move(pair));
    }
  }
  return S_OK;
}

HRESULT CreateStringDictionary(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CStringDictionary>().Detach();
  return S_OK;
}
