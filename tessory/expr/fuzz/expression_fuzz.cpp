// Fuzz target of the expression language: any text compiles or fails
// cleanly, and a compiled expression evaluates the same way twice over the
// same dictionary and only as its own result type.
//
// Input: one byte choosing the requested type, the expression as UTF-8 up to
// a NUL byte, then dictionary entries as UTF-8 lines "key=value".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/expr/compiler.h"
#include "tessory/expr/evaluator.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/provider.h"

namespace {

void FillDictionary(IStringDictionary* d, std::string_view lines) {
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      d->Set(platform::Utf8ToWide(line.substr(0, eq)).c_str(), platform::Utf8ToWide(line.substr(eq + 1)).c_str());
    }
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
}

// The result of one evaluation as text, with its code.
std::wstring Run(IExpression* e, int32_t type, HRESULT& hr) {
  switch (type) {
    case expr::kString: {
      std::wstring s = L"unset";
      hr = EvaluateAsString(e, &s);
      return s;
    }
    case expr::kInt64: {
      int64_t v = 7;
      hr = EvaluateAsInt64(e, &v);
      return std::to_wstring(v);
    }
    default: {
      bool b = false;
      hr = EvaluateAsBool(e, &b);
      return b ? L"true" : L"false";
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4 * expr::kMaxExpressionChars) return 0;
  const int32_t type = data[0] % 3;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::wstring text = platform::Utf8ToWide(rest.substr(0, nul));
  const std::string_view entries = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  CQKPtr<IStringDictionary> dictionary;
  CreateStringDictionary(dictionary.Put());
  FillDictionary(dictionary.Get(), entries);
  CQKPtr<IStringDictionaryProvider> provider = NewStringDictionaryProvider();

  CQKPtr<IExpression> e;
  const HRESULT compiled = CompileExpression(text.c_str(), type, provider.Get(), e.Put());
  if (FAILED(compiled)) {
    if (e) std::abort();  // a failed compilation hands out nothing
    if (compiled != E_UNEXPECTED && compiled != E_FAIL) std::abort();
    return 0;
  }
  int32_t resultType = -1;
  if (FAILED(e->GetResultType(&resultType)) || resultType != type) std::abort();

  // Without a dictionary a variable cannot be read; nothing may break.
  HRESULT hr = S_OK;
  Run(e.Get(), type, hr);

  provider->SetDictionary(dictionary.Get());
  HRESULT first = S_OK, second = S_OK;
  const std::wstring a = Run(e.Get(), type, first);
  const std::wstring b = Run(e.Get(), type, second);
  if (first != second || a != b) std::abort();
  for (int32_t other = 0; other < 3; ++other) {
    if (other == type) continue;
    Run(e.Get(), other, hr);
    if (hr != E_UNEXPECTED) std::abort();
  }
  provider->SetDictionary(nullptr);
  return 0;
}
