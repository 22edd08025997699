// The real module file: its use count, its classes, the transport it binds
// and its tear-down, and the one connecter of the process.
#include "plexor/tests/plexortest.h"

#include "platform/win32/text.h"
#include "shared/loader.h"
#include "testing/binfolder.h"

namespace plexortest {
namespace {

const wchar_t kModule[] = L"Plexor.dll";

template <class I>
HRESULT ModuleInstance(const char* clsid, CQKPtr<I>& out) {
  return CreateModuleInstance(kModule, QKCLSID{clsid}, I::Iid(), out.PutVoid());
}

TEST(PlexorModuleTest, UseCountOfTwoHosts) {
  EXPECT_EQ(LoadModuleAndInitialize(kModule, BinFolder().c_str()), S_OK);
  EXPECT_EQ(LoadModuleAndInitialize(kModule, BinFolder().c_str()), S_FALSE);
  EXPECT_EQ(TerminateModule(kModule), S_FALSE);
  EXPECT_EQ(TerminateModule(kModule), S_OK);
  EXPECT_EQ(TerminateModule(kModule), S_FALSE);
}

TEST(PlexorModuleTest, ClassesAndInterfaces) {
  ASSERT_EQ(LoadModuleAndInitialize(kModule, BinFolder().c_str()), S_OK);
  CQKPtr<IQKUnknown> unknown;
  EXPECT_EQ(ModuleInstance("CTessory!QKCLSID", unknown), E_UNEXPECTED);
  CQKPtr<IAsyncAccess> access;
  EXPECT_EQ(ModuleInstance("CCommonProxy!QKCLSID", access), E_NOINTERFACE);
  EXPECT_FALSE(access);
  CQKPtr<ICommonProxy> proxy;
  CQKPtr<ICommonStub> stub;
  CQKPtr<ISyncAccessCasing> casing;
  EXPECT_EQ(ModuleInstance("CCommonProxy!QKCLSID", proxy), S_OK);
  EXPECT_EQ(ModuleInstance("CCommonStub!QKCLSID", stub), S_OK);
  EXPECT_EQ(ModuleInstance("CSyncAccessCasing!QKCLSID", casing), S_OK);
  EXPECT_EQ(ModuleInstance("CCommonStub!QKCLSID", unknown), S_OK);
  CQKPtr<ICommEvent> events;
  EXPECT_EQ(stub->QueryInterface(ICommEvent::Iid(), events.PutVoid()), E_NOINTERFACE);
  CQKPtr<IAsyncAccessCallback> callback;
  EXPECT_EQ(casing->QueryInterface(IAsyncAccessCallback::Iid(), callback.PutVoid()), E_NOINTERFACE);
  proxy = nullptr;
  stub = nullptr;
  casing = nullptr;
  unknown = nullptr;
  EXPECT_EQ(TerminateModule(kModule), S_OK);
}

// A request through the module's own objects; the last Terminate stops the
// transport's listeners.
TEST(PlexorModuleTest, RequestThroughTheModuleAndTearDown) {
  ASSERT_EQ(LoadModuleAndInitialize(kModule, BinFolder().c_str()), S_OK);
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub;
  ASSERT_EQ(ModuleInstance("CCommonStub!QKCLSID", stub), S_OK);
  const ModeEndPoint entry{EPM_TCP, kLoopback, 0};
  stub->SetEntry(&entry);
  stub->SetAccess(server.Get());
  ASSERT_EQ(stub->Open(), S_OK);

  CQKPtr<ICommonProxy> proxy;
  CQKPtr<ISyncAccessCasing> casing;
  ASSERT_EQ(ModuleInstance("CCommonProxy!QKCLSID", proxy), S_OK);
  ASSERT_EQ(ModuleInstance("CSyncAccessCasing!QKCLSID", casing), S_OK);
  casing->SetVersion(1, 1);
  casing->SetAsyncAccess(AccessOf(proxy.Get()).Get());
  const ModeEndPoint target{EPM_TCP, kLoopback, PortOf(stub.Get())};
  proxy->SetEndPoint(&target);
  ASSERT_EQ(proxy->Open(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return IsReady(proxy.Get()); }));
  CQKPtr<IMessage> request, reply;
  ASSERT_EQ(casing->CreateMessage(request.Put()), S_OK);
  SetBody(request.Get(), "module");
  request->Finalize();
  ASSERT_EQ(casing->Call(request.Get(), 10000, reply.Put()), S_OK);
  EXPECT_EQ(BodyOf(reply.Get()), "re:module");

  casing->SetAsyncAccess(nullptr);
  proxy->Close();
  const uint16_t port = PortOf(stub.Get());
  EXPECT_EQ(TerminateModule(kModule), S_OK);
  // The listener is gone: a connect to its port is refused.
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> late = OpenProxy(port, recorder.Get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(IsReady(late.Get()));
  late->Close();
  AccessOf(late.Get())->SetCallback(nullptr);
  // Closing the stub binds the transport again (to stop its listener); a
  // further first Initialize and last Terminate give it back.
  stub->Close();
  ASSERT_EQ(LoadModuleAndInitialize(kModule, BinFolder().c_str()), S_OK);
  EXPECT_EQ(TerminateModule(kModule), S_OK);
}

TEST(PlexorConnecterTest, ConcurrentFirstUsesMakeOneConnecter) {
  std::vector<std::thread> threads;
  std::vector<IConnecter*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = AcquireConnecter().Get(); });
  }
  for (auto& t : threads) t.join();
  for (IConnecter* c : seen) {
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(c, seen[0]);
  }
  // The engine runs with NumberOfProcessors x 2 + 1 workers: a second
  // connecter asking for another count is refused.
  CQKPtr<IConnecter> probe;
  ASSERT_EQ(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                 probe.PutVoid()),
            S_OK);
  EXPECT_EQ(probe->Start(PlexorWorkerCount() + 1), -1);
  probe = nullptr;
  PlexorShutdown();
  EXPECT_FALSE(GetModuleTable().At(CModuleTable::Transport).object);
}

}  // namespace
}  // namespace plexortest
