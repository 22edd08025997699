// The classes of the kernel module's CreateInstance.
#include <gtest/gtest.h>

#include "stravon/module/stravonclasses.h"

namespace {

// Each row gives a class id, an interface id and the expected result. Ids match by exact text, so
// the lower-case cstravonfactory is refused although its letters are the same. CPlayChannelAdv
// answers IPlayChannelAdv and IXDebugger but not IPlayChannel, the interface of the object it
// holds.
TEST(StravonClasses, CreatesItsClassesForTheirInterfaces) {
  struct {
    const char* clsid;
    const char* iid;
    HRESULT expected;
  } cases[] = {
      {"CStravonFactory!QKCLSID", "IStravonFactory!QKIID", S_OK},
      {"CStravonFactory!QKCLSID", "IQKUnknown!QKIID", S_OK},
      {"CStravonFactory!QKCLSID", "IKernParameters!QKIID", E_NOINTERFACE},
      {"CStravonParameters!QKCLSID", "IKernParameters!QKIID", S_OK},
      {"CStravonParameters!QKCLSID", "IQKUnknown!QKIID", S_OK},
      {"CStravonParameters!QKCLSID", "IStravonFactory!QKIID", E_NOINTERFACE},
      {"CPlayChannelAdv!QKCLSID", "IQKUnknown!QKIID", S_OK},
      {"CPlayChannelAdv!QKCLSID", "IPlayChannelAdv!QKIID", S_OK},
      {"CPlayChannelAdv!QKCLSID", "IXDebugger!QKIID", S_OK},
      {"CPlayChannelAdv!QKCLSID", "IPlayChannel!QKIID", E_NOINTERFACE},
      {"CFabrion!QKCLSID", "IFabrion!QKIID", E_NOINTERFACE},
      {"cstravonfactory!QKCLSID", "IStravonFactory!QKIID", E_NOINTERFACE},
      {"", "IQKUnknown!QKIID", E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    const QKCLSID clsid{c.clsid};
    const QKIID iid{c.iid};
    // Must start as null for each row: a refused call leaves it unchanged, and the null check
    // below relies on that.
    IQKUnknown* out = nullptr;
    EXPECT_EQ(CreateStravonInstance(&clsid, &iid, reinterpret_cast<void**>(&out)), c.expected)
        << c.clsid << " " << c.iid;
    EXPECT_EQ(out != nullptr, c.expected == S_OK) << c.clsid << " " << c.iid;
    // The caller holds the only reference.
    if (out) {
      // A count above zero would mean that the creation reference was kept beside the one from the
      // query.
      EXPECT_EQ(out->Release(), 0u);
    }
  }
}

// Each call has one null and two valid arguments, so every check is tried by itself.
TEST(StravonClasses, NullArgumentsAreRefused) {
  const QKCLSID clsid{"CStravonFactory!QKCLSID"};
  const QKIID iid{"IQKUnknown!QKIID"};
  void* out = nullptr;
  EXPECT_EQ(CreateStravonInstance(nullptr, &iid, &out), E_INVALIDARG);
  EXPECT_EQ(CreateStravonInstance(&clsid, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(CreateStravonInstance(&clsid, &iid, nullptr), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
