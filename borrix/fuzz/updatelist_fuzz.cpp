// Fuzz target of the update list: any bytes, read as a list file, load or
// fail cleanly; what is read stays within its bounds, and a list that names
// a newer version has a URL.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "borrix/updatelist.h"
#include "borrix/xmldomdocument.h"
#include "platform/win32/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > msxml::kMaxDocumentBytes) return 0;
  static const std::string path = "/tmp/updatelist_fuzz_" + std::to_string(getpid()) + ".xml";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  UpdateListFields fields;
  const bool newer = ParseUpdateList(platform::Utf8ToWide(path), L"P", L"1.0", &fields);
  if (fields.downloadUrls.size() > kMaxDownloadUrls) std::abort();
  for (const auto& url : fields.downloadUrls)
    if (url.size() > kMaxUrlLength) std::abort();
  if (newer && (fields.downloadUrls.empty() || fields.newVersion.empty())) std::abort();

  // The same bytes as a text: the wrapper's walk over whatever loaded.
  CXmlDomDocument document;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (document.LoadXml(text.c_str())) {
    UpdateListFields again;
    ParseUpdateListDocument(document, L"P", L"1.0", &again);
  }
  std::remove(path.c_str());
  return 0;
}
