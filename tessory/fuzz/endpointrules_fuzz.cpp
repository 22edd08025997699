// Fuzz target of the end-point rule lists read from an XML element: mapped
// end points ("MappedModeEndPoint" children) and filter rules
// ("ModeEndPointRule" children). Any document loads or fails cleanly, and
// mapping and checking over whatever loaded stay within their rules.
//
// Loading resolves host names; a document naming a host (anything but a
// dotted address) is skipped so the fuzzer never reaches the resolver.
#include <cstdint>
#include <string>

#include "platform/win32/text.h"
#include "shared/endpoint.h"
#include "shared/istringdictionary.h"
#include "shared/pooled.h"
#include "tessory/endpointobjects.h"
#include "tessory/xmlelement.h"
#include "tessory/xmltext.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// True when `text` as a mode end point ("mode:host:port") needs no lookup.
bool NeedsNoLookup(const wchar_t* text) {
  if (text == nullptr) return true;
  const std::wstring all = text;
  const size_t first = all.find(L':');
  if (first == std::wstring::npos) return true;
  const std::wstring rest = all.substr(first + 1);
  const std::wstring host = rest.substr(0, rest.find(L':'));
  bool blank = true;
  for (wchar_t c : host) blank = blank && platform::IsSpace(c);
  return blank || ParseIpAddress(host.c_str()) != 0xFFFFFFFFu;
}

bool AllLiteral(IXmlElementX* root) {
  static const wchar_t* const kNames[] = {L"InsideModeEndPoint", L"OutsideModeEndPoint", L"mep", L"mask"};
  int32_t count = 0;
  if (FAILED(root->GetChildCount(&count))) return false;
  for (int32_t i = 0; i < count; ++i) {
    CQKPtr<IXmlElementX> child;
    CQKPtr<IStringDictionary> attrs;
    if (FAILED(root->GetChild(i, child.Put())) || !child || FAILED(child->GetAttributes(attrs.Put())) || !attrs)
      return false;
    for (const wchar_t* name : kNames)
      if (!NeedsNoLookup(attrs->Get(name))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > xmltext::kMaxDocumentBytes) return 0;
  CQKPtr<IXmlElementX> root;
  CreateXmlElement(root.Put());
  if (FAILED(root->LoadFromMemory(data, static_cast<uint32_t>(size), false))) return 0;
  if (!AllLiteral(root.Get())) return 0;

  CQKPtr<IMappedModeEndPoints> mapped;
  CQKPtr<IModeEndPointFilter> filter;
  Check(SUCCEEDED(CreateMappedModeEndPoints(mapped.Put())) && mapped);
  Check(SUCCEEDED(CreateModeEndPointFilter(filter.Put())) && filter);
  mapped->Load(root.Get());
  filter->Load(root.Get());

  static const ModeEndPoint kProbes[] = {
      {EPM_TCP, 0x0A000001u, 80}, {EPM_UDP, 0xC0A80001u, 8000}, {EPM_HTTP, 0x7F000001u, 1}, {EPM_ANY, 0, 0},
      {EPM_TCP, 0xFFFFFFFFu, 0xFFFF}};
  for (const ModeEndPoint& in : kProbes) {
    ModeEndPoint out{EPM_NONE, 0, 0};
    if (mapped->Map(&in, &out) == S_OK) {
      // A mapped field is the rule's outside value, or the input's where the rule leaves it open.
      Check(out.mode != 0 || in.mode == 0);
      Check(out.address != 0 || in.address == 0);
      Check(out.port != 0 || in.port == 0);
    }
    bool filtered = false;
    Check(filter->Check(&in, &filtered) == S_OK);
  }
  Check(mapped->Map(nullptr, nullptr) == E_INVALIDARG);
  bool ignored = false;
  Check(filter->Check(nullptr, &ignored) == E_INVALIDARG);
  Check(SUCCEEDED(mapped->Clear()) && SUCCEEDED(filter->Clear()));
  return 0;
}
