// Fuzz target of the language package: any document loads or is refused
// cleanly, alias chains of any shape resolve, and translating never fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/com/bstr.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/languagepackage.h"
#include "tessory/xmlelement.h"

namespace {

// Longer inputs are skipped before any parsing; the bound also keeps the cast of size to 32 bits
// exact.
constexpr size_t kMaxInput = 65536;

// Copies by SysStringLen instead of stopping at a null character, so the later comparison with the
// key covers the whole text. A failed call or a null string aborts the run.
std::wstring Translate(CLanguagePackage* p, const wchar_t* key) {
  BSTR out = nullptr;
  if (FAILED(p->Translate(key, &out)) || out == nullptr) std::abort();
  std::wstring text(out, SysStringLen(out));
  SysFreeString(out);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  CQKPtr<IXmlElementX> document;
  CreateXmlElement(document.Put());
  if (FAILED(document->LoadFromMemory(data, static_cast<uint32_t>(size), false))) return 0;
  CQKPtr<CLanguagePackage> package = CreatePooled<CLanguagePackage>();
  const HRESULT hr = package->LoadDocument(document.Get());
  if (FAILED(hr)) {
    if (hr != E_UNEXPECTED) std::abort();
    return 0;
  }
  const wchar_t* keys[] = {L"OK", L"", L"k", L"Cancel"};
  for (const wchar_t* language : {L"2052", L"zh", L"a", L"1033", L"", L"0"}) {
    package->SetLanguage(language);
    for (const wchar_t* key : keys) {
      const std::wstring text = Translate(package.Get(), key);
      // Asks the package for its current language because an alias in the document may map "0" to
      // another one, and then a text may differ from its key.
      if (package->CurrentLanguage() == L"0" && text != key) std::abort();
    }
  }
  return 0;
}
