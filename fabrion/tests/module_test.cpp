// The factory module as a host binds it: counted Initialize/Terminate, its
// one creatable class, the process-wide objects it shares, start-up failure
// and a second life after the last Terminate.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>

#include "fabrion/tests/moduletest.h"
#include "shared/isamplesink.h"
#include "shared/isamplestream.h"
#include "shared/module.h"
#include "testing/freshprocess.h"

using namespace fabriontest;

namespace {

TEST(FabrionModule, InitializeAndTerminateAreCounted) {
  EXPECT_FALSE(TessoryHasUsers());
  ASSERT_EQ(InitializeFabrion(), S_OK);
  EXPECT_TRUE(TessoryHasUsers());
  EXPECT_TRUE(TransportEngineRuns());
  CQKPtr<IFabrion> f;
  ASSERT_EQ(NewFabrion(f), S_OK);
  CQKPtr<IConnecter> connecter = ConnecterOf(f.Get());

  // A second user loads nothing new; its Terminate tears nothing down.
  EXPECT_EQ(InitializeFabrion(), S_FALSE);
  EXPECT_EQ(ConnecterOf(f.Get()).Get(), connecter.Get());
  EXPECT_EQ(TerminateFabrion(), S_FALSE);
  EXPECT_EQ(ConnecterOf(f.Get()).Get(), connecter.Get());
  EXPECT_TRUE(TransportEngineRuns());
  EXPECT_TRUE(TessoryHasUsers());

  // The last one does: the objects are gone, the side modules given back.
  EXPECT_EQ(TerminateFabrion(), S_OK);
  EXPECT_EQ(ConnecterOf(f.Get()).Get(), nullptr);
  EXPECT_EQ(ThreadBodyOf(f.Get()).Get(), nullptr);
  EXPECT_EQ(TessoryOf(f.Get()).Get(), nullptr);
  EXPECT_FALSE(TransportEngineRuns());
  EXPECT_FALSE(TessoryHasUsers());
  CQKPtr<IFabrion> late;
  EXPECT_EQ(NewFabrion(late), E_UNEXPECTED);
  // A Terminate too many changes nothing.
  EXPECT_EQ(TerminateFabrion(), S_FALSE);
  EXPECT_EQ(NewFabrion(late), E_UNEXPECTED);
}

TEST(FabrionModule, CreateInstanceMakesOnlyCFabrion) {
  CQKPtr<IFabrion> f;
  EXPECT_EQ(NewFabrion(f), E_UNEXPECTED);  // not initialised
  ASSERT_EQ(InitializeFabrion(), S_OK);
  struct {
    const char* clsid;
    const char* iid;
    HRESULT expected;
  } cases[] = {
      {"CFabrion!QKCLSID", "IFabrion!QKIID", S_OK},
      {"CFabrion!QKCLSID", "IQKUnknown!QKIID", S_OK},
      {"CFabrion!QKCLSID", "IConnecter!QKIID", E_NOINTERFACE},
      {"CTessory!QKCLSID", "ITessory!QKIID", E_NOINTERFACE},
      {"CConnecter!QKCLSID", "IConnecter!QKIID", E_NOINTERFACE},
      {"cfabrion!QKCLSID", "IFabrion!QKIID", E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    IQKUnknown* out = nullptr;
    EXPECT_EQ(CreateModuleInstance(L"Fabrion.dll", QKCLSID{c.clsid}, QKIID{c.iid}, reinterpret_cast<void**>(&out)),
              c.expected)
        << c.clsid << " " << c.iid;
    EXPECT_EQ(out != nullptr, c.expected == S_OK);
    if (out) {
      EXPECT_EQ(out->Release(), 0u);
    }
  }
  EXPECT_EQ(CreateModuleInstance(L"Fabrion.dll", QKCLSID{"CFabrion!QKCLSID"}, IFabrion::Iid(), nullptr),
            E_INVALIDARG);
  EXPECT_EQ(TerminateFabrion(), S_OK);
}

TEST(FabrionModule, EveryFrontSharesTheModuleObjects) {
  ASSERT_EQ(InitializeFabrion(), S_OK);
  CQKPtr<IFabrion> a, b;
  ASSERT_EQ(NewFabrion(a), S_OK);
  ASSERT_EQ(NewFabrion(b), S_OK);
  ASSERT_NE(a.Get(), b.Get());
  CQKPtr<IConnecter> connecter = ConnecterOf(a.Get());
  ASSERT_TRUE(connecter);
  EXPECT_EQ(ConnecterOf(b.Get()).Get(), connecter.Get());
  EXPECT_EQ(ThreadBodyOf(a.Get()).Get(), ThreadBodyOf(b.Get()).Get());
  EXPECT_EQ(TessoryOf(a.Get()).Get(), TessoryOf(b.Get()).Get());
  ASSERT_TRUE(ThreadBodyOf(a.Get()));
  ASSERT_TRUE(TessoryOf(a.Get()));

  // The objects are live: the connecter is started with one worker (a
  // start with another count is refused) and makes messages.
  EXPECT_EQ(connecter->Start(1), S_OK);
  CQKPtr<IConnecter> other;
  ASSERT_EQ(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(), other.PutVoid()),
            S_OK);
  EXPECT_EQ(other->Start(2), -1);
  CQKPtr<IMessage> msg;
  EXPECT_EQ(connecter->CreateMessage(msg.Put()), S_OK);
  CQKPtr<IMediaHeader> header;
  EXPECT_EQ(TessoryOf(a.Get())->CreateMediaHeader(7, nullptr, header.Put()), S_OK);

  // Null out pointers are refused.
  EXPECT_EQ(a->GetConnecter(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->GetThreadBody(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->GetTessory(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->CreateSampleStream(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->CreateSampleSinkManager(nullptr), E_INVALIDARG);
  other = nullptr;
  msg = nullptr;
  EXPECT_EQ(TerminateFabrion(), S_OK);
}

TEST(FabrionModule, AFrontKeptPastTheLastTerminateFailsCleanly) {
  ASSERT_EQ(InitializeFabrion(), S_OK);
  CQKPtr<IFabrion> f;
  ASSERT_EQ(NewFabrion(f), S_OK);
  ASSERT_EQ(TerminateFabrion(), S_OK);
  CQKPtr<ISampleStream> stream;
  EXPECT_EQ(f->CreateSampleStream(stream.Put()), E_UNEXPECTED);
  EXPECT_FALSE(stream);
  // What needs none of the module's objects still works.
  CQKPtr<ISampleSinkManager> sinks;
  EXPECT_EQ(f->CreateSampleSinkManager(sinks.Put()), S_OK);
  EXPECT_TRUE(sinks);
}

// A folder holding copies of the factory and utility modules only.
class FabrionWithoutTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fabrion-lonely-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const std::filesystem::path bin(ZEP_BIN_DIR);
    for (const char* name : {"libFabrion.so", "libTessory.so"})
      std::filesystem::copy_file(bin / name, dir / name);
    folder = platform::Utf8ToWide(dir.string() + "/");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void InitializeFailsAndChangesNothingHere();

  std::filesystem::path dir;
  std::wstring folder;
};

// The copy of the factory module gives its utility module back by file
// name; in a process where the bin folder's copies are loaded already those
// would answer, so this runs in a fresh one. The copies are reached by path.
void FabrionWithoutTransport::InitializeFailsAndChangesNothingHere() {
  const int fabrions = LoadedCopies("libFabrion.so");
  const int transports = LoadedCopies("libWirespan.so");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(InitializeFabrion(folder), E_UNEXPECTED) << attempt;
    void* copy = dlopen((dir / "libFabrion.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(copy, nullptr) << attempt;
    auto create = reinterpret_cast<PFN_QKCreateInstance>(dlsym(copy, "CreateInstance"));
    ASSERT_NE(create, nullptr);
    const QKCLSID clsid{"CFabrion!QKCLSID"};
    const QKIID iid = IFabrion::Iid();
    CQKPtr<IFabrion> f;
    EXPECT_EQ(create(&clsid, &iid, f.PutVoid()), E_UNEXPECTED) << attempt;
    // The utility module beside it got its use back; the transport was
    // never loaded.
    void* tessory = dlopen((dir / "libTessory.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(tessory, nullptr) << attempt;
    auto init = reinterpret_cast<PFN_QKInitialize>(dlsym(tessory, "Initialize"));
    auto term = reinterpret_cast<PFN_QKTerminate>(dlsym(tessory, "Terminate"));
    ASSERT_TRUE(init && term);
    EXPECT_EQ(init(L"Tessory.dll", folder.c_str()), S_OK) << attempt;  // the first user again
    EXPECT_EQ(term(), S_OK);
    EXPECT_EQ(LoadedCopies("libWirespan.so"), transports) << attempt;
  }
  // The module that failed is the copy, and it never counted a user.
  EXPECT_EQ(LoadedCopies("libFabrion.so"), fabrions + 1);
  void* copy = dlopen((dir / "libFabrion.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(copy, nullptr);
  auto term = reinterpret_cast<PFN_QKTerminate>(dlsym(copy, "Terminate"));
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(term(), S_FALSE);
}

TEST_F(FabrionWithoutTransport, InitializeFailsAndChangesNothing) {
  EXPECT_IN_FRESH_PROCESS(InitializeFailsAndChangesNothingHere());
}

}  // namespace
