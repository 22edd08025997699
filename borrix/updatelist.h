// The update list: which version of a product is current and where its
// update file is.
//
//   <ZEPTRAProductions>
//     <ZEPTRAProduction>
//       <ProductID>ZEPTRAWebCtrl</ProductID>
//       <Version>3.0.1.12</Version>
//       <Description>...</Description>
//       <DownloadLists><URL>https://...</URL><URL>https://...</URL></DownloadLists>
//       <FileName>setup.exe</FileName>
//       <IsRun>true</IsRun>
//       <MustD>false</MustD>
//     </ZEPTRAProduction>
//   </ZEPTRAProductions>
//
// Element names are compared exactly; child elements may come in any order
// and the first of each name counts; only the first entry of the product is
// used.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What the list gives about one product.
struct UpdateListFields {
  std::vector<std::wstring> downloadUrls;
  std::wstring fileName;
  std::wstring description;
  std::wstring newVersion;
  bool isRun = false;
  bool mustD = false;
};

// Bounds on what one entry may hand over: further URLs are ignored, and so
// is a URL longer than kMaxUrlLength characters.
constexpr size_t kMaxDownloadUrls = 32;
constexpr size_t kMaxUrlLength = 2048;

// Reads the entry of `productId` from the list file at `path` into `fields`.
// True when it names a version newer than `productVersion` (then stored as
// the new version). False when the file is not a list, the product is
// missing or its entry has no URL; the URLs are emptied once the entry is
// found, the other fields are set from the entry (missing elements: empty
// text, false).
bool ParseUpdateList(const std::wstring& path, const std::wstring& productId, const std::wstring& productVersion,
                     UpdateListFields* fields);

// The same over a document already loaded (for the fuzz target).
class CXmlDomNode;
bool ParseUpdateListDocument(CXmlDomNode& document, const std::wstring& productId,
                             const std::wstring& productVersion, UpdateListFields* fields);
