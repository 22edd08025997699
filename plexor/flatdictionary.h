// The flat form of a property dictionary: nested dictionaries opened into
// keys joined by "/", so that "[]Entry" and "[StringDictionary]Peers"
// holding "Peer #0" give "Entry" and "Peers/Peer #0".
#pragma once

#include <string>
#include <vector>

#include "shared/istringdictionary.h"
#include "shared/qkptr.h"

// The state of one flat-form walk.
class CFlatDictionaryWriter {
 public:
  // Nested dictionaries deeper than this end the walk with E_INVALIDARG.
  static constexpr size_t kMaxDepth = 64;

  CFlatDictionaryWriter(IStringDictionary* target, std::wstring pathSeparator, std::wstring collectionSeparator);

  IStringDictionary* Target() const { return m_target.Get(); }
  const std::wstring& PathSeparator() const { return m_pathSeparator; }
  const std::wstring& CollectionSeparator() const { return m_collectionSeparator; }
  const std::wstring& Prefix() const { return m_prefixes.back(); }
  size_t Depth() const { return m_prefixes.size() - 1; }

  // Current prefix + name + path separator.
  void Push(const std::wstring& name);
  void Pop();

 private:
  CQKPtr<IStringDictionary> m_target;
  std::wstring m_pathSeparator;
  std::wstring m_collectionSeparator;
  std::vector<std::wstring> m_prefixes;  // bottom: the empty prefix
};

// Walks `dictionary` in order into the writer's target (null dictionary:
// S_FALSE). A key met twice ends the walk with the target's Insert failure.
HRESULT FlattenDictionary(IStringDictionary* dictionary, CFlatDictionaryWriter& writer);

// A new dictionary holding the flat form of `properties` ("/" and ", ").
HRESULT MakeFlatProperties(IStringDictionary* properties, IStringDictionary** out);
