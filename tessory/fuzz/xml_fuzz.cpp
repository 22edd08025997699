// Fuzz target of the XML element's parser: any bytes load or fail cleanly,
// and a tree that loads, once written and read back, reads back the same from
// then on. Attributes that share a hash bucket swap places on every reading
// (the table puts the one read last first), so the written bytes repeat every
// second round and trees are compared with their attributes sorted.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shared/buffer.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "tessory/xmlelement.h"
#include "tessory/xmltext.h"

namespace {

// The tree written with the file's byte-order mark, ready to load again.
std::string Save(IXmlElementX* e) {
  CQKPtr<IBufferBuilder> sink;
  MakeBufferBuilder(sink.Put());
  sink->Append("\xFF\xFE", 2);
  if (FAILED(e->SaveToBuffer(sink.Get(), false))) std::abort();  // a loaded tree is always writable
  return std::string(reinterpret_cast<const char*>(sink->GetData()), sink->GetSize());
}

// The tree as text, attributes sorted by key (depth is capped, so recursion is bounded).
std::wstring Canonical(IXmlElementX* e) {
  std::wstring out;
  const wchar_t* text = L"";
  e->GetName(&text);
  out += text;
  CQKPtr<IStringDictionary> a;
  e->GetAttributes(a.Put());
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  for (int32_t i = 0; i < a->GetCount(); ++i) pairs.emplace_back(a->GetKey(i), a->GetValue(i));
  std::sort(pairs.begin(), pairs.end());
  for (const auto& p : pairs) out += L"|" + p.first + L"=" + p.second;
  e->GetValue(&text);
  out += L"{" + std::wstring(text) + L"}(";
  int32_t n = 0;
  e->GetChildCount(&n);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IXmlElementX> c;
    e->GetChild(i, c.Put());
    out += Canonical(c.Get()) + L",";
  }
  return out + L")";
}

HRESULT Load(IXmlElementX* e, const std::string& bytes) {
  return e->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                           false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > xmltext::kMaxDocumentBytes + 1) return 0;
  CQKPtr<IXmlElementX> e;
  CreateXmlElement(e.Put());
  const bool declared = SUCCEEDED(e->LoadFromMemory(data, static_cast<uint32_t>(size), true));
  if (FAILED(e->LoadFromMemory(data, static_cast<uint32_t>(size), false))) {
    if (declared) std::abort();  // requiring the declaration can only refuse more
    return 0;
  }
  std::string written = Save(e.Get());
  std::wstring tree;
  std::vector<std::string> rounds;
  for (int round = 0; round < 4; ++round) {
    if (written.size() > xmltext::kMaxDocumentBytes) return 0;  // indentation may outgrow the cap
    if (FAILED(Load(e.Get(), written))) std::abort();
    const std::wstring now = Canonical(e.Get());
    if (round > 0 && now != tree) std::abort();
    tree = now;
    rounds.push_back(std::move(written));
    written = Save(e.Get());
  }
  if (rounds[1] != rounds[3]) std::abort();
  return 0;
}
