/*
 * Checks the factory object's handling of bad requests and its identity: create methods refuse a
 * null out pointer, and an instance made through TessoryCreateInstance answers for its own
 * interface and counts its references.
 */
#include <gtest/gtest.h>

#include "shared/pooled.h"
#include "tessory/tessory.h"

namespace {

TEST(Tessory, NullOutPointerIsInvalidArg) {
  CQKPtr<CTessory> t = CreatePooled<CTessory>();
  EXPECT_EQ(t->CreateMediaHeader(1, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateMediaPackage(1, 1, 0, 0, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateSampleExistence(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateSampleManager(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateConfigurationSettings(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateXmlElement(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateObjectsDustbin(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateLanguagePackage(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateStringDictionaryXlst(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateModeEndPointFilter(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateMappedModeEndPoints(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->CreateIpBlacklist(nullptr), E_INVALIDARG);
}

TEST(Tessory, AnswersOnlyItsInterface) {
  void* out = nullptr;
  // The new object starts with one reference, which belongs to `out`.
  EXPECT_EQ(TessoryCreateInstance(&CTessory::Clsid(), &ITessory::Iid(), &out), S_OK);
  auto* t = static_cast<ITessory*>(out);
  void* again = nullptr;
  // A refused query adds no reference.
  EXPECT_EQ(t->QueryInterface(QKIID{"IStringDictionary!QKIID"}, &again), E_NOINTERFACE);
  // A granted query returns the same address and adds the second reference, so the two Release
  // calls below report 1 and then 0, the last one ending the object.
  EXPECT_EQ(t->QueryInterface(QKIID{"ITessory!QKIID"}, &again), S_OK);
  EXPECT_EQ(again, out);
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(t->Release(), 0u);
}

}  // namespace
