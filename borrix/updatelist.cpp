/*
 * Finds a product's entry in an update list and copies it into the caller's fields. The file
 * version loads the document and hands it to the document version, which does the search, the
 * limits and the version test.
 */
#include "borrix/updatelist.h"

#include "borrix/versioncompare.h"
#include "borrix/xmldomdocument.h"

bool ParseUpdateList(const std::wstring& path, const std::wstring& productId, const std::wstring& productVersion,
                     UpdateListFields* fields) {
  CXmlDomDocument document;
  if (!document.Load(path.c_str())) return false;
  return ParseUpdateListDocument(document, productId, productVersion, fields);
}

bool ParseUpdateListDocument(CXmlDomNode& document, const std::wstring& productId,
                             const std::wstring& productVersion, UpdateListFields* fields) {
  CXmlDomNode productions;
  if (!document.FindChild(L"ZEPTRAProductions", productions)) return false;

  CXmlDomNode entry;
  bool found = productions.FindChild(L"ZEPTRAProduction", entry);
  // An entry without a ProductID gives empty text and is passed over like any other mismatch.
  while (found && entry.GetChild(L"ProductID").GetText() != productId)
    found = productions.FindNextChild(entry, L"ZEPTRAProduction");
  if (!found) return false;

  fields->downloadUrls.clear();
  CXmlDomNode lists = entry.GetChild(L"DownloadLists");
  CXmlDomNode url;
  // The limit counts stored URLs, so one that is too long does not use up a place. Without
  // DownloadLists the search finds nothing.
  for (bool more = lists.FindChild(L"URL", url); more && fields->downloadUrls.size() < kMaxDownloadUrls;
       more = lists.FindNextChild(url, L"URL")) {
    std::wstring text = url.GetText();
    if (text.size() <= kMaxUrlLength) fields->downloadUrls.push_back(std::move(text));
  }
  if (fields->downloadUrls.empty()) return false;

  fields->fileName = entry.GetChild(L"FileName").GetText();
  fields->description = entry.GetChild(L"Description").GetText();
  fields->isRun = entry.GetChild(L"IsRun").GetBool();
  fields->mustD = entry.GetChild(L"MustD").GetBool();

  const std::wstring version = entry.GetChild(L"Version").GetText();
  // An equal version also gives false. By now the other fields are filled, but newVersion keeps
  // its old value.
  if (CompareVersion(version, productVersion) <= 0) return false;
  fields->newVersion = version;
  return true;
}
