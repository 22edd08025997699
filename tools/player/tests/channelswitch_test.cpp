// The player control of the module as the program loads it, over the real
// kernel, switched by its ChannelUrl property (as a page's script would set
// it) between two channel servers of `zepplay --serve` on loopback that give
// their channels the same id: each address plays within 10 s, and every
// viewer that entered a server left it again. Headless, with the stand-in
// media player; the clock runs (the servers are other processes).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/uitest.h"
#include "platform/win32/text.h"
#include "shared/iplayerhost.h"
#include "shared/iqkcontrol.h"
#include "shared/iqkpersistpropertybag.h"
#include "shared/loader.h"
#include "shared/qkptr.h"
#include "testing/process/childprocess.h"

namespace {

// Programs run as a test's children: output and errors on one pipe, killed
// when the object goes.
using CChild = childrun::ChildProcess;
using childrun::TextAfter;

const std::string kZepplay = std::string(ZEP_BIN_DIR) + "zepplay";
constexpr wchar_t kModule[] = L"ZEPTRACTRL.dll";
constexpr int kStartMs = 60000;
constexpr int kPlayMs = 10000;
constexpr int kLeaveMs = 10000;
constexpr char kServing[] = "zepplay: serving ";

class Sink : public IPlayerHostSink {
 public:
  void OnChannelNameChanged(const wchar_t*) override {}
  void OnPictureShown(bool shown) override { pictureShown = shown; }
  void OnLeaveDone() override { ++leavesDone; }
  bool pictureShown = false;
  int leavesDone = 0;
};

// Runs the thread's messages until `done` or `ms` pass.
bool RunUntil(const std::function<bool()>& done, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    platform::ui::test::Pump();
    if (done()) return true;
    usleep(20000);
  }
  platform::ui::test::Pump();
  return done();
}

class ChannelSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = getenv("ZEP_MEDIA_PLAYER");
    if (before != nullptr) savedPlayer_ = before;
    hadPlayer_ = before != nullptr;
    setenv("ZEP_MEDIA_PLAYER", "standin", 1);
  }
  void TearDown() override {
    if (link_) link_->SetHostSink(nullptr);
    link_ = nullptr;
    if (control_) control_->Close();
    control_ = nullptr;
    if (loaded_) TerminateModule(kModule);
    platform::ui::test::EndThreadForTest();
    if (hadPlayer_) {
      setenv("ZEP_MEDIA_PLAYER", savedPlayer_.c_str(), 1);
    } else {
      unsetenv("ZEP_MEDIA_PLAYER");
    }
  }
  static std::string Serve(CChild* server) {
    if (!server->Start({kZepplay, "--serve"}) || !server->WaitFor("zepplay: watch it with", kStartMs)) return "";
    return TextAfter(server->Output(), kServing);
  }
  HRESULT PutChannelUrl(const std::string& address) {
    DISPID id = 0;
    HRESULT hr = control_->GetIDOfName(L"ChannelUrl", &id);
    if (FAILED(hr)) return hr;
    const std::wstring text = platform::Utf8ToWide(address);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    hr = control_->Invoke(id, DISPATCH_PROPERTYPUT, &params, nullptr);
    VariantClear(&value);
    return hr;
  }
  // The server's closing count once it ended on SIGTERM.
  static std::string ClosingCount(CChild& server) {
    server.Signal(SIGTERM);
    server.Wait(kStartMs);
    const std::string& out = server.Output();
    const size_t at = out.find(" viewers entered, ");
    if (at == std::string::npos) return out;
    const size_t start = out.rfind("channel server: ", at) + 16;
    return out.substr(start, out.find('\n', at) - start);
  }

  CQKPtr<IQKControl> control_;
  CQKPtr<IPlayerHostLink> link_;
  bool loaded_ = false;
  bool hadPlayer_ = false;
  std::string savedPlayer_;
};

TEST_F(ChannelSwitch, TheChannelUrlPropertySwitchesBetweenChannelServers) {
  CChild serverA, serverB;
  const std::string a = Serve(&serverA);
  const std::string b = Serve(&serverB);
  ASSERT_FALSE(a.empty()) << serverA.Output();
  ASSERT_FALSE(b.empty()) << serverB.Output();

  ASSERT_EQ(S_OK, LoadModuleAndInitialize(kModule, ThisModuleFolder().c_str()));
  loaded_ = true;
  ASSERT_EQ(S_OK, CreateModuleInstance(kModule, QKCLSID{"CZEPTRACTRLCtrl!QKCLSID"}, IQKControl::Iid(),
                                       control_.PutVoid()));
  CQKPtr<IQKPersistPropertyBag> persist;
  ASSERT_EQ(S_OK, control_->QueryInterface(IQKPersistPropertyBag::Iid(), persist.PutVoid()));
  ASSERT_EQ(S_OK, persist->InitNew());
  ASSERT_EQ(S_OK, control_->QueryInterface(IPlayerHostLink::Iid(), link_.PutVoid()));
  Sink sink;
  ASSERT_EQ(S_OK, link_->SetHostSink(&sink));
  const RECT r{0, 0, 640, 512};
  HWND window = nullptr;
  ASSERT_EQ(S_OK, control_->CreateControlWindow(nullptr, &r, &window));

  // AutoStart: each new address stops the play and plays the new one.
  for (const std::string* address : {&a, &b, &a}) {
    SCOPED_TRACE(*address);
    ASSERT_EQ(S_OK, PutChannelUrl(*address));
    EXPECT_FALSE(sink.pictureShown);
    EXPECT_TRUE(RunUntil([&] { return sink.pictureShown; }, kPlayMs)) << "no play within 10 s";
    serverA.WaitFor("\n\n", 0);  // what they said so far, read
    serverB.WaitFor("\n\n", 0);
  }
  DISPID stop = 0;
  ASSERT_EQ(S_OK, control_->GetIDOfName(L"Stop", &stop));
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const int leaves = sink.leavesDone;
  ASSERT_EQ(S_OK, control_->Invoke(stop, DISPATCH_METHOD, &none, nullptr));
  EXPECT_TRUE(RunUntil([&] { return sink.leavesDone > leaves; }, kLeaveMs)) << "the last leave was not told";

  EXPECT_EQ("2 viewers entered, 2 leaving reports received", ClosingCount(serverA));
  EXPECT_EQ("1 viewers entered, 1 leaving reports received", ClosingCount(serverB));
}

}  // namespace
