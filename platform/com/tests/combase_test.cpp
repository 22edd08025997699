/*
 * Exercises the COM base services: task memory, the per-thread initialisation count, the file-time
 * clock, the reference holder and the storage types. The initialisation test leaves its thread
 * with a count of zero, so the tests after it start clean. CountedObject exposes its counter,
 * which lets the holder test follow each reference taken and given back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "platform/com/comptr.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"

namespace {

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789abcdef", 16);
  block = static_cast<char*>(CoTaskMemRealloc(block, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
}

TEST(CoInitialize, CountsPerThreadAndRefusesTheOtherModel) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // The refused call is not counted, so two CoUninitialize calls below undo the two successful
  // ones.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);  // another thread starts afresh
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // all undone: any model again
  CoUninitialize();
  // If the count went below zero here, the next CoInitialize would not be a first call and could
  // not give S_OK.
  CoUninitialize();  // one too many is ignored
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST(CoFileTimeNow, IsTheCurrentTimeSince1601) {
  FILETIME now{};
  ASSERT_EQ(CoFileTimeNow(&now), S_OK);
  const uint64_t value = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // Ten million 100 ns ticks make a second, and 11644473600 seconds lie between 1601 and the Unix
  // epoch of 1970.
  const uint64_t unixSeconds = value / 10000000ull - 11644473600ull;
  const auto expected = static_cast<uint64_t>(std::time(nullptr));
  // The larger value is subtracted from in either case, because an unsigned difference would wrap
  // when the clocks disagree by a second.
  EXPECT_LE(unixSeconds > expected ? unixSeconds - expected : expected - unixSeconds, 5u);
  EXPECT_EQ(CoFileTimeNow(nullptr), E_INVALIDARG);
}

// A minimal counted object to check the holder's reference handling.
struct CountedObject : IUnknown {
  // Starts at 1 for the test's own reference. The object lives on the stack, so Release just
  // counts and must not delete.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(ComPtr, AddsAndReleasesReferences) {
  CountedObject object;
  {
    CComPtr<IUnknown> a(&object);
    EXPECT_EQ(object.refs, 2u);
    CComPtr<IUnknown> b = a;
    EXPECT_EQ(object.refs, 3u);
    CComPtr<IUnknown> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(object.refs, 3u);
    IUnknown* out = nullptr;
    c.CopyTo(&out);
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.refs, 4u);
    out->Release();
    // Detach gives up the pointer without releasing it and Attach takes it without adding, so the
    // count stays at 3: the test's own, a and c.
    c.Attach(c.Detach());
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 1u);
}

TEST(StorageTypes, KeepTheirWindowsShapes) {
  LARGE_INTEGER li{};
  // As 64 bits, -2 is 0xFFFFFFFFFFFFFFFE: the low half is 0xFFFFFFFE and the high half, all ones,
  // reads as -1 when signed.
  li.QuadPart = -2;
  EXPECT_EQ(li.u.LowPart, 0xFFFFFFFEu);
  EXPECT_EQ(li.u.HighPart, -1);
  EXPECT_EQ(sizeof(FILETIME), 8u);
  EXPECT_TRUE(IsEqualIID(IID_IStream, IID_IStream));
  EXPECT_FALSE(IsEqualIID(IID_IStream, IID_IUnknown));
  EXPECT_EQ(STATFLAG_NONAME, 1u);
  EXPECT_EQ(STGM_DELETEONRELEASE | STGM_CREATE | STGM_SHARE_DENY_NONE, 0x04001040u);
}

}  // namespace
