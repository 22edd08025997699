/*
 * Checks, without a network, the rules by which the update code accepts names and addresses and
 * builds new ones from them. Tables pair inputs with expected answers for plain file names and
 * allowed URLs. Further tests follow a product id into the list URL and list file path, find the
 * program's folder and derive a signature's address.
 */
#include <gtest/gtest.h>

#include "borrix/liveupdate.h"
#include "borrix/moduledirectory.h"
#include "borrix/plainfilename.h"
#include "borrix/updatepolicy.h"
#include "borrix/updatesignature.h"

namespace {

// The upper limit counts UTF-8 bytes, not characters: 255 letters pass and 256 fail. The name with
// an embedded NUL is built with its length of 3, since a bare literal would end at the NUL.
TEST(PlainFileName, Table) {
  struct Case {
    std::wstring name;
    bool plain;
  } cases[] = {
      {L"setup.exe", true},
      {L"ZEPTRAWebCtrl", true},
      {L"a..b", true},
      {L".hidden", true},
      {L"\u4e2d\u6587.exe", true},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L"../setup.exe", false},
      {L"..\\setup.exe", false},
      {L"/etc/passwd", false},
      {L"C:setup.exe", false},
      {L"C:\\Windows\\setup.exe", false},
      {L"dir/setup.exe", false},
      {L"setup.exe:stream", false},
      {L"a\nb", false},
      {std::wstring(L"a\0b", 3), false},
      {std::wstring(255, L'a'), true},
      {std::wstring(256, L'a'), false},
      {std::wstring(100, L'\u4e2d'), false},  // 300 bytes in UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(c.plain, IsPlainFileName(c.name)) << c.name;
}

// Setting allowHttp adds http and nothing else: ftp and file stay refused under both policies. The
// scheme is matched without regard to case, and a host must follow it.
TEST(UpdatePolicy, OnlyHttpsUnlessHttpIsAllowed) {
  UpdatePolicy strict = DefaultUpdatePolicy();
  strict.allowHttp = false;
  UpdatePolicy lax = strict;
  lax.allowHttp = true;
  struct Case {
    const wchar_t* url;
    bool strict;
    bool lax;
  } cases[] = {
      {L"https://update.example/x", true, true},
      {L"HTTPS://update.example/x", true, true},
      {L"http://update.example/x", false, true},
      {L"HtTp://update.example/x", false, true},
      {L"ftp://update.example/x", false, false},
      {L"file:///etc/passwd", false, false},
      {L"https://", false, false},
      {L"//update.example/x", false, false},
      {L"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.strict, IsAllowedUrl(c.url, strict)) << c.url;
    EXPECT_EQ(c.lax, IsAllowedUrl(c.url, lax)) << c.url;
  }
}

TEST(UpdatePolicy, BuiltInListUrlIsOnTheUpdateServer) {
  const auto urls = DefaultListUrls();
  ASSERT_EQ(1u, urls.size());
  const std::wstring tail = L"/Tellix/Update/LiveUpdate.xml";
  // Without this guard a shorter URL would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GT(urls[0].size(), tail.size());
  EXPECT_EQ(tail, urls[0].substr(urls[0].size() - tail.size()));
  EXPECT_TRUE(IsAllowedUrl(urls[0], DefaultUpdatePolicy()));
}

class NoHost : public ILiveUpdateHost {
 public:
  bool RaiseOnLive(const std::wstring&) override { return true; }
  bool AskToInstall(const InstallPromptTexts&) override { return true; }
};

TEST(LiveUpdate, ListUrlAndListFile) {
  NoHost host;
  CLiveUpdate u(&host);
  u.SetDownloadFolder(L"/opt/zeptra/");
  u.State().productId = L"ZEPTRAWebCtrl";
  EXPECT_EQ(L"https://h/Tellix/Update/LiveUpdate.xml?ProductID=ZEPTRAWebCtrl",
            u.ListUrl(L"https://h/Tellix/Update/LiveUpdate.xml"));
  std::wstring path;
  ASSERT_TRUE(u.ListFilePath(&path));
  EXPECT_EQ(L"/opt/zeptra/ZEPTRAWebCtrl.xml", path);

  // Escaping works on UTF-8 bytes, so U+00E9 becomes two escapes; a raw & or # would end the
  // parameter early.
  u.State().productId = L"a b&c=d#e\u00e9";
  EXPECT_EQ(L"https://h/l.xml?ProductID=a%20b%26c%3Dd%23e%C3%A9", u.ListUrl(L"https://h/l.xml"));
  for (const wchar_t* bad : {L"../x", L"", L"..", L"a/b", L"C:x"}) {
    u.State().productId = bad;
    EXPECT_FALSE(u.ListFilePath(&path)) << bad;
  }
}

TEST(LiveUpdate, DownloadFolderIsTheHostExecutablesFolder) {
  NoHost host;
  CLiveUpdate u(&host);
  const std::wstring folder = u.DownloadFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(L'/', folder.back());
  EXPECT_EQ(folder, GetModuleDirectory(nullptr));
  // An address inside this executable must lead to the same folder as nullptr, which stands for
  // the executable itself.
  EXPECT_EQ(folder, GetModuleDirectory(reinterpret_cast<const void*>(&GetModuleDirectory)));  // linked in
}

// The suffix belongs to the path, so it goes before a query or fragment; added at the very end it
// would turn v=2 into v=2.sig and leave the path naming the installer.
TEST(UpdateSignature, SignatureUrlSitsBesideTheFile) {
  EXPECT_EQ(L"https://h/setup.exe.sig", SignatureUrlOf(L"https://h/setup.exe"));
  EXPECT_EQ(L"https://h/setup.exe.sig?v=2", SignatureUrlOf(L"https://h/setup.exe?v=2"));
  EXPECT_EQ(L"https://h/setup.exe.sig#top", SignatureUrlOf(L"https://h/setup.exe#top"));
}

}  // namespace
