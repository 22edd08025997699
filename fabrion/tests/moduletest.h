// Helpers for the tests that bind the real factory module (and through it
// the utility and transport modules) from the bin folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/tick.h"
#include "shared/iconnecter.h"
#include "shared/ifabrion.h"
#include "shared/ithreadbody.h"
#include "shared/itessory.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "testing/waitfor.h"
#include "testing/binfolder.h"
#include "testing/moduleuse.h"

namespace fabriontest {

inline HRESULT InitializeFabrion(const std::wstring& folder = BinFolder()) {
  return LoadModuleAndInitialize(L"Fabrion.dll", folder.c_str());
}
inline HRESULT TerminateFabrion() { return TerminateModule(L"Fabrion.dll"); }

inline HRESULT NewFabrion(CQKPtr<IFabrion>& out, const QKCLSID& clsid = QKCLSID{"CFabrion!QKCLSID"}) {
  return CreateModuleInstance(L"Fabrion.dll", clsid, IFabrion::Iid(), out.PutVoid());
}

inline CQKPtr<IConnecter> ConnecterOf(IFabrion* f) {
  CQKPtr<IConnecter> c;
  EXPECT_EQ(f->GetConnecter(c.Put()), S_OK);
  return c;
}
inline CQKPtr<IThreadBody> ThreadBodyOf(IFabrion* f) {
  CQKPtr<IThreadBody> b;
  EXPECT_EQ(f->GetThreadBody(b.Put()), S_OK);
  return b;
}
inline CQKPtr<ITessory> TessoryOf(IFabrion* f) {
  CQKPtr<ITessory> t;
  EXPECT_EQ(f->GetTessory(t.Put()), S_OK);
  return t;
}

// A time piece that notes the tick count of every call.
class CStampingPiece : public ITimePiece {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITimePiece>(this, iid, out);
  }
  int32_t OnTimePiece(uint32_t* hint) override {
    if (hint == nullptr || *hint != 0) bad.store(true);
    std::lock_guard<std::mutex> hold(lock);
    stamps.push_back(GetTickCount());
    calls.store(stamps.size());
    return S_OK;
  }
  std::vector<uint32_t> Stamps() {
    std::lock_guard<std::mutex> hold(lock);
    return stamps;
  }

  std::atomic<size_t> calls{0};
  std::atomic<bool> bad{false};

 private:
  std::mutex lock;
  std::vector<uint32_t> stamps;
};

// Whether the utility module is initialised by anyone: its own Initialize
// answers 0 only for the first user (the use is given back at once).
inline bool TessoryHasUsers() {
  const HRESULT hr = LoadModuleAndInitialize(L"Tessory.dll", nullptr);
  TerminateModule(L"Tessory.dll");
  return hr != S_OK;
}

// The factory module initialised with the test clock frozen at kT0, one
// front and its thread body.
class FabrionOnTestClock : public ::testing::Test {
 protected:
  static constexpr uint32_t kT0 = 0x20000000u;

  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(kT0);
    ASSERT_EQ(InitializeFabrion(), S_OK);
    ASSERT_EQ(NewFabrion(fabrion), S_OK);
    body = ThreadBodyOf(fabrion.Get());
    ASSERT_TRUE(body);
  }
  void TearDown() override {
    body = nullptr;
    fabrion = nullptr;
    EXPECT_EQ(TerminateFabrion(), S_OK);
    platform::testclock::Restore();
  }
  CQKPtr<IFabrion> fabrion;
  CQKPtr<IThreadBody> body;
};

}  // namespace fabriontest
