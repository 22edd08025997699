// Fuzz target of the configuration settings: three documents (".config",
// ".custom", ".setting", separated by a line "#--#"; an empty one stands for a
// missing file) are applied, then the ".setting" document is written as Save
// writes it and read back: the effective settings must come back the same.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/win32/text.h"
#include "shared/buffer.h"
#include "shared/istringdictionary.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/configurationsettings.h"
#include "tessory/xmlelement.h"

namespace {

constexpr size_t kMaxInput = 65536;
constexpr std::string_view kSeparator = "\n#--#\n";

CQKPtr<IXmlElementX> Parse(std::string_view bytes, bool* failed) {
  CQKPtr<IXmlElementX> e;
  if (bytes.empty()) return e;
  CreateXmlElement(e.Put());
  if (FAILED(e->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                               false)))
    *failed = true;
  return e;
}

// The settings as a map from the key as compared (trimmed, A-Z folded) to the
// value, both in UTF-16 units as they travel through a file.
std::map<std::u16string, std::u16string> Canonical(IConfigurationSettings* s) {
  CQKPtr<IStringDictionary> d;
  if (FAILED(s->GetSettings(d.Put()))) std::abort();
  std::map<std::u16string, std::u16string> out;
  for (int32_t i = 0; i < d->GetCount(); ++i) {
    std::wstring key(platform::Trim(d->GetKey(i)));
    for (wchar_t& c : key) c = platform::FoldAZ(c);
    out[platform::WideToUtf16(key)] = platform::WideToUtf16(d->GetValue(i));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const size_t at = i < 2 ? input.find(kSeparator) : std::string_view::npos;
    parts[i] = input.substr(0, at);
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + kSeparator.size());
  }
  bool failed = false;
  CQKPtr<IXmlElementX> documents[3];
  for (int i = 0; i < 3; ++i) documents[i] = Parse(parts[i], &failed);
  if (failed) return 0;

  CQKPtr<CConfigurationSettings> settings = CreatePooled<CConfigurationSettings>();
  IXmlElementX* const given[3] = {documents[0].Get(), documents[1].Get(), documents[2].Get()};
  const HRESULT hr = settings->LoadDocuments(given);
  if (FAILED(hr)) {
    if (hr != E_UNEXPECTED) std::abort();  // only a wrong root is refused
    return 0;
  }
  for (const wchar_t* name : {L"appSettings", L"db", L"add"}) {
    CQKPtr<IStringDictionary> section;
    if (FAILED(settings->GetSection(name, IStringDictionary::Iid(), section.PutVoid()))) std::abort();
    if (FAILED(settings->GetDefaultSection(name, IStringDictionary::Iid(), section.PutVoid()))) std::abort();
  }
  const auto before = Canonical(settings.Get());

  CQKPtr<IXmlElementX> written;
  if (FAILED(settings->PrepareSettingDocument(written.Put()))) std::abort();
  CQKPtr<IBufferBuilder> sink;
  MakeBufferBuilder(sink.Put());
  sink->Append("\xFF\xFE", 2);
  if (FAILED(written->SaveToBuffer(sink.Get(), false))) std::abort();
  CQKPtr<IXmlElementX> reread;
  CreateXmlElement(reread.Put());
  if (FAILED(reread->LoadFromMemory(static_cast<const uint8_t*>(sink->GetData()), sink->GetSize(), false)))
    std::abort();

  CQKPtr<CConfigurationSettings> again = CreatePooled<CConfigurationSettings>();
  IXmlElementX* const next[3] = {documents[0].Get(), documents[1].Get(), reread.Get()};
  if (FAILED(again->LoadDocuments(next))) std::abort();
  if (Canonical(again.Get()) != before) std::abort();
  return 0;
}
