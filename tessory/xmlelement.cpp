/*
 * Holds one node of an XML tree: a name, a text, an attribute dictionary and a list of counted
 * references to child elements. Loading clears the node, decodes the bytes and lets the parser
 * fill it in place; saving passes the node to the tree writer with a callback that sends the bytes
 * to a buffer or a file. The child methods keep the tree free of cycles, which the walks over it
 * depend on. Children are reached through their interface, so text and name pointers obtained from
 * them are borrowed and last only until that node changes.
 */
#include "tessory/xmlelement.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/win32/text.h"
#include "shared/ibuffer.h"
#include "shared/pooled.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/xmlfile.h"
#include "tessory/xmlparser.h"
#include "tessory/xmltext.h"
#include "tessory/xmlwriter.h"

CXmlElementX::CXmlElementX() {
  // The dictionary is created once here and kept for the element's whole life, so the other
  // methods use m_attributes without a null check.
  if (FAILED(CreateStringDictionary(m_attributes.Put())) || !m_attributes) throw CBadAllocation();
}

CXmlElementX::~CXmlElementX() = default;

HRESULT CXmlElementX::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IXmlElementX>(this, iid, out);
}

// Returns a borrowed pointer: the child list holds the reference, so the pointer is good while the
// child stays in the list. No cycle check is needed because the child is new and has no children.
CXmlElementX* CXmlElementX::AppendNewChild() {
  CQKPtr<CXmlElementX> child = CreatePooled<CXmlElementX>();
  CXmlElementX* raw = child.Get();
  // Adopt takes over the reference that Detach gives up, so the count is neither raised nor
  // lowered on the way into the list.
  m_children.emplace_back(CQKPtr<IXmlElementX>::Adopt(child.Detach()));
  return raw;
}

// ---- loading and saving

HRESULT CXmlElementX::LoadFromMemory(const uint8_t* data, uint32_t size, bool requireDeclaration) {
  // Runs before the argument checks, so a refused call also leaves the element empty.
  Clear();
  // Null with size 0 is let through as an empty document, which the parser then refuses with
  // E_FAIL.
  if (data == nullptr && size != 0) return E_INVALIDARG;
  if (size > xmltext::kMaxDocumentBytes) return E_FAIL;
  const std::wstring text = xmltext::DecodeDocument(data, size);
  if (!xmlparse::ParseDocument(text, requireDeclaration, *this)) {
    // The parser builds straight into this element, so a failure midway leaves a partial tree that
    // has to be removed.
    Clear();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CXmlElementX::LoadFromFile(const wchar_t* path, bool requireDeclaration) {
  Clear();
  if (path == nullptr) return E_INVALIDARG;
  std::string bytes;
  // The reader gets the same cap as LoadFromMemory, so the limit is applied while reading the file
  // and not just afterwards.
  if (!xmlfile::ReadWholeFile(platform::WideToUtf8(path), xmltext::kMaxDocumentBytes, bytes)) return E_FAIL;
  return LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                        requireDeclaration);
}

// The second argument is unnamed and has no effect: a buffer receives neither a mark nor a
// declaration.
HRESULT CXmlElementX::SaveToBuffer(IQKUnknown* sink, bool) {
  if (sink == nullptr) return E_INVALIDARG;
  CQKPtr<IBufferBuilder> builder;
  HRESULT hr = sink->QueryInterface(IBufferBuilder::Iid(), builder.PutVoid());
  if (FAILED(hr)) return hr;
  // Remembers the length on entry, since the sink may already hold other data that a failed save
  // must keep.
  const uint32_t before = builder->GetSize();
  hr = xmlwrite::WriteTree(this, [&](std::string_view bytes) {
    // Append takes a 32-bit length. A longer piece is reported as a failure, because the cast
    // would otherwise cut its size silently.
    return bytes.size() <= 0xFFFFFFFFu &&
           builder->Append(bytes.data(), static_cast<uint32_t>(bytes.size())) != nullptr;
  });
  // A tree that cannot be written leaves nothing of itself in the sink.
  if (FAILED(hr)) builder->Truncate(before);
  return hr;
}

HRESULT CXmlElementX::SaveToFile(const wchar_t* path, bool writeDeclaration) {
  if (path == nullptr || *path == L'\0') return E_INVALIDARG;
  // Written beside the target and renamed over it, so a failure at any point
  // leaves the old file whole.
  xmlfile::CReplacingFile file(platform::WideToUtf8(path));
  if (!file.Open()) return E_FAIL;
  static const char kMark[] = {'\xFF', '\xFE'};
  // The byte order mark has to come first in the file. The array has no terminating zero, so the
  // length 2 is given explicitly.
  if (!file.Write(std::string_view(kMark, 2))) return E_FAIL;
  if (writeDeclaration && !file.Write(platform::WideToUtf16LE(xmlwrite::kDeclaration))) return E_FAIL;
  if (FAILED(xmlwrite::WriteTree(this, [&](std::string_view bytes) { return file.Write(bytes); }))) return E_FAIL;
  // The returns above skip Commit, the step that puts the new file in place of the old one.
  return file.Commit() ? S_OK : E_FAIL;
}

// ---- copies

// Copies the subtree with an explicit stack of (source, copy) pairs.
HRESULT CXmlElementX::Clone(IXmlElementX** out) {
  if (out == nullptr) return E_INVALIDARG;
  struct Pending {
    // The source is held by a counted reference while it waits, but the copy is a plain pointer
    // because the tree under root already owns it.
    CQKPtr<IXmlElementX> source;
    CXmlElementX* copy;
  };
  auto copyOwn = [](IXmlElementX* from, CXmlElementX* to) -> HRESULT {
    const wchar_t* text = nullptr;
    // An unnamed element reports a failure here, so a tree containing one cannot be cloned.
    HRESULT hr = from->GetName(&text);
    if (FAILED(hr)) return hr;
    // The pointer refers to the source's own storage, so the text is copied before the variable is
    // used for the next call.
    to->m_name = text;
    if (FAILED(from->GetValue(&text)) || text == nullptr) return E_FAIL;
    to->m_value = text;
    CQKPtr<IStringDictionary> attributes;
    if (FAILED(from->GetAttributes(attributes.Put())) || !attributes) return E_FAIL;
    to->m_attributes->Assign(attributes.Get());
    return S_OK;
  };

  // Root owns the copies made so far. An early return releases them together and leaves the
  // caller's pointer untouched.
  CQKPtr<CXmlElementX> root = CreatePooled<CXmlElementX>();
  std::vector<Pending> pending;
  pending.push_back(Pending{CQKPtr<IXmlElementX>(this), root.Get()});
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    HRESULT hr = copyOwn(item.source.Get(), item.copy);
    if (FAILED(hr)) return hr;
    int32_t count = 0;
    if (FAILED(item.source->GetChildCount(&count))) return E_FAIL;
    // Marks where this node's children begin on the stack, so that the reversal below leaves the
    // waiting entries under them alone. Children a, b are pushed in that order, turned into b, a,
    // and a is then popped first.
    const size_t first = pending.size();
    for (int32_t i = 0; i < count; ++i) {
      CQKPtr<IXmlElementX> child;
      if (FAILED(item.source->GetChild(i, child.Put())) || !child) return E_FAIL;
      pending.push_back(Pending{std::move(child), item.copy->AppendNewChild()});
    }
    // Visit the children first to last (the order of the copies is set already).
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
  *out = root.Detach();
  return S_OK;
}

// ---- name and text

HRESULT CXmlElementX::IsName(const wchar_t* name, bool* out) {
  if (name == nullptr) return E_UNEXPECTED;
  if (out == nullptr) return E_INVALIDARG;
  *out = platform::EqualsFoldAZ(name, m_name);
  return S_OK;
}

HRESULT CXmlElementX::GetName(const wchar_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  // An empty name counts as no name and is a failure, which is how Clone comes to refuse unnamed
  // elements. The caller's pointer is left unset.
  if (m_name.empty()) return E_UNEXPECTED;
  *out = m_name.c_str();
  return S_OK;
}

// An empty text gives a pointer to an empty string, not null. The pointer holds until the text is
// set again, cleared or replaced by a load.
HRESULT CXmlElementX::GetValue(const wchar_t** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_value.c_str();
  return S_OK;
}

HRESULT CXmlElementX::SetName(const wchar_t* name) {
  if (name == nullptr) return E_INVALIDARG;
  // An empty string is accepted and makes the element unnamed again.
  m_name = name;
  return S_OK;
}

HRESULT CXmlElementX::SetValue(const wchar_t* text) {
  m_value = text != nullptr ? text : L"";
  return S_OK;
}

// The caller receives a counted reference to the live dictionary, so changes made through it show
// up in this element. The temporary adds the reference and Detach passes it on.
HRESULT CXmlElementX::GetAttributes(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CQKPtr<IStringDictionary>(m_attributes).Detach();
  return S_OK;
}

// ---- children

HRESULT CXmlElementX::GetChildCount(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<int32_t>(m_children.size());
  return S_OK;
}

HRESULT CXmlElementX::GetChild(int32_t index, IXmlElementX** out) {
  if (out == nullptr) return E_INVALIDARG;
  // A bad index is E_UNEXPECTED here, while the searches that take a start index return
  // E_INVALIDARG for it.
  if (!InRange(index)) return E_UNEXPECTED;
  *out = CQKPtr<IXmlElementX>(m_children[static_cast<size_t>(index)]).Detach();
  return S_OK;
}

// Compares pointers, not contents. An element that was added twice is found at its first position.
HRESULT CXmlElementX::IndexOfChild(IXmlElementX* child, int32_t* index) {
  if (index == nullptr) return E_INVALIDARG;
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (m_children[i].Get() == child) {
      *index = static_cast<int32_t>(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

// A child whose IsName fails is treated as not matching, so one such child does not stop a search.
bool CXmlElementX::ChildIsNamed(size_t i, const wchar_t* name) const {
  bool same = false;
  return SUCCEEDED(m_children[i]->IsName(name, &same)) && same;
}

HRESULT CXmlElementX::FindFirstChild(const wchar_t* name, int32_t* index) {
  if (name == nullptr || index == nullptr) return E_INVALIDARG;
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (ChildIsNamed(i, name)) {
      *index = static_cast<int32_t>(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CXmlElementX::FindLastChild(const wchar_t* name, int32_t* index) {
  if (name == nullptr || index == nullptr) return E_INVALIDARG;
  // The test happens before the decrement takes effect in the body, so an unsigned index can run
  // down to 0 without wrapping: three children give 2, 1, 0.
  for (size_t i = m_children.size(); i-- > 0;) {
    if (ChildIsNamed(i, name)) {
      *index = static_cast<int32_t>(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CXmlElementX::FindNextChild(const wchar_t* name, int32_t after, int32_t* index) {
  if (name == nullptr || index == nullptr) return E_INVALIDARG;
  // The start index must be an existing child, so -1 cannot be used to search from the beginning;
  // FindFirstChild does that.
  if (m_children.empty() || !InRange(after)) return E_INVALIDARG;
  // The start itself is left out, so passing the last hit moves on to the next one. Starting at
  // the last child runs no step and gives E_FAIL.
  for (size_t i = static_cast<size_t>(after) + 1; i < m_children.size(); ++i) {
    if (ChildIsNamed(i, name)) {
      *index = static_cast<int32_t>(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CXmlElementX::FindPrevChild(const wchar_t* name, int32_t before, int32_t* index) {
  if (name == nullptr || index == nullptr) return E_INVALIDARG;
  if (m_children.empty() || !InRange(before)) return E_INVALIDARG;
  // Examines before - 1 down to 0. With 0 as the start there is nothing to examine and the result
  // is E_FAIL.
  for (size_t i = static_cast<size_t>(before); i-- > 0;) {
    if (ChildIsNamed(i, name)) {
      *index = static_cast<int32_t>(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CXmlElementX::GetChildByName(const wchar_t* name, IXmlElementX** out) {
  if (out == nullptr) return E_INVALIDARG;
  int32_t index = 0;
  // A null name is caught in this call, and its E_INVALIDARG is passed back.
  const HRESULT hr = FindFirstChild(name, &index);
  if (FAILED(hr)) return hr;
  return GetChild(index, out);
}

// Looks for this element in the child's whole subtree. If it were there, adding the child would
// form a ring whose references keep one another alive and which Clone would follow without end.
// The cost grows with the size of the subtree being added.
bool CXmlElementX::WouldCloseCycle(IXmlElementX* child) {
  IXmlElementX* self = this;
  if (child == self) return true;
  std::vector<CQKPtr<IXmlElementX>> pending;
  pending.emplace_back(child);
  while (!pending.empty()) {
    CQKPtr<IXmlElementX> node = std::move(pending.back());
    pending.pop_back();
    int32_t count = 0;
    // A node that cannot report its children is passed over, so the search goes on with the rest.
    if (FAILED(node->GetChildCount(&count))) continue;
    for (int32_t i = 0; i < count; ++i) {
      CQKPtr<IXmlElementX> next;
      if (FAILED(node->GetChild(i, next.Put())) || !next) continue;
      if (next.Get() == self) return true;
      pending.push_back(std::move(next));
    }
  }
  return false;
}

// The list takes its own reference. There is no check for an existing parent, so one element may
// appear in several lists or twice in the same one.
HRESULT CXmlElementX::AppendChild(IXmlElementX* child) {
  if (child == nullptr || WouldCloseCycle(child)) return E_INVALIDARG;
  m_children.emplace_back(child);
  return S_OK;
}

HRESULT CXmlElementX::InsertChild(int32_t index, IXmlElementX* child) {
  if (child == nullptr) return E_INVALIDARG;
  // The cast turns a negative index into a huge number, -1 into 4294967295, so one comparison
  // refuses both ends. An index equal to the count is allowed and appends.
  if (static_cast<uint32_t>(index) > m_children.size()) return E_UNEXPECTED;
  if (WouldCloseCycle(child)) return E_INVALIDARG;
  m_children.emplace(m_children.begin() + index, child);
  return S_OK;
}

HRESULT CXmlElementX::RemoveChild(int32_t index) {
  if (!InRange(index)) return E_UNEXPECTED;
  // Taken out first, released after: the child's release cannot see a half-changed list.
  CQKPtr<IXmlElementX> removed = std::move(m_children[static_cast<size_t>(index)]);
  m_children.erase(m_children.begin() + index);
  return S_OK;
}

HRESULT CXmlElementX::Clear() {
  m_name.clear();
  m_value.clear();
  // Empties the dictionary in place, so a caller still holding it from GetAttributes sees it
  // become empty too.
  m_attributes->Clear();
  std::vector<CQKPtr<IXmlElementX>> children;
  // The list is already empty when the old children are released at the end of the function, so
  // code run by a release cannot meet a half-cleared list.
  children.swap(m_children);
  return S_OK;
}

// The new element is independent: it is not added to this one, and the caller has to append it.
HRESULT CXmlElementX::CreateElement(IXmlElementX** out) { return CreateXmlElement(out); }

// Detach hands the reference to the caller, who must release it.
HRESULT CreateXmlElement(IXmlElementX** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CXmlElementX>().Detach();
  return S_OK;
}
