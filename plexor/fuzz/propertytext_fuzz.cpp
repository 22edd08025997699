// Property texts from outside: the nested dictionary text (UTF-8 input) is
// parsed, flattened, written back and parsed again; the key helpers see
// every key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plexor/flatdictionary.h"
#include "plexor/propertytext.h"
#include "platform/win32/text.h"
#include "shared/qkptr.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  CQKPtr<IStringDictionary> parsed;
  if (FAILED(ParseDictionaryText(text, parsed.Put()))) return 0;
  const int32_t count = parsed->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring key = parsed->GetKey(i);
    const std::wstring type = GetKeyType(key);
    const std::wstring name = GetKeyName(key);
    if (type.size() + name.size() > key.size()) __builtin_trap();
  }
  // The text written back parses to the same number of entries.
  CQKPtr<IStringDictionary> again;
  if (FAILED(ParseDictionaryText(FormatDictionaryText(parsed.Get()), again.Put()))) __builtin_trap();
  if (again->GetCount() != count) __builtin_trap();
  CQKPtr<IStringDictionary> flat;
  MakeFlatProperties(parsed.Get(), flat.Put());
  return 0;
}
