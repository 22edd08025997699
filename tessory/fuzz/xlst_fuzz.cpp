// Fuzz target of the string-dictionary transform's rules: any document
// either yields rules or fails cleanly, and transforms over the rules read
// leave the input as it was and hand out a dictionary exactly on success.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shared/istringdictionary.h"
#include "shared/pooled.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/stringdictionaryxlst.h"
#include "tessory/xmlelement.h"
#include "tessory/xmltext.h"

namespace {

std::wstring Entries(IStringDictionary* d) {
  std::wstring out;
  for (int32_t i = 0; i < d->GetCount(); ++i) out += std::wstring(d->GetKey(i)) + L"=" + d->GetValue(i) + L";";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > xmltext::kMaxDocumentBytes) return 0;
  CQKPtr<IXmlElementX> root;
  CreateXmlElement(root.Put());
  if (FAILED(root->LoadFromMemory(data, static_cast<uint32_t>(size), false))) return 0;

  CQKPtr<CStringDictionaryXlst> xlst = CreatePooled<CStringDictionaryXlst>();
  xlst->ReadRules(root.Get());

  CQKPtr<IStringDictionary> input;
  CreateStringDictionary(input.Put());
  input->Set(L"a", L"2");
  input->Set(L"b", L"-3");
  input->Set(L"f", L"true");
  input->Set(L"v", L"x;y=z\\");
  const std::wstring before = Entries(input.Get());
  for (const wchar_t* id : {L"o", L"a", L"", L"O"}) {
    IStringDictionary* out = nullptr;
    const HRESULT hr = xlst->Transform(id, input.Get(), &out);
    if (SUCCEEDED(hr) != (out != nullptr)) std::abort();
    if (out) out->Release();
    if (Entries(input.Get()) != before) std::abort();
  }
  xlst->Clear();
  return 0;
}
