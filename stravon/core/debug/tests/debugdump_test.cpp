/*
 * Tests the dump helpers against the real string dictionary. A small IXDebugger runs the whole
 * path from GetDebugInfo through CreateDebugDictionary back into its own Dump, and keeps a
 * reference to the dictionary it was given so that the tests can count who still holds it. The
 * other tests call the adders directly and read back keys, values and the number of entries.
 */
#include "stravon/core/debug/debugdump.h"

#include <gtest/gtest.h>

#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/common/stringdictionary.h"

namespace {

// Puts the first part in the top byte, so 127, 0, 0, 1 gives 0x7F000001. The parts are not masked
// and have to be 0 to 255.
constexpr uint32_t DumpIp(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// An object that dumps two keys, or fails after writing one.
class CDumpingObject : public IXDebugger {
 public:
  explicit CDumpingObject(HRESULT result) : m_result(result) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IXDebugger>(this, iid, out); }
  HRESULT GetDebugInfo(IStringDictionary** out) override { return CreateDebugDictionary(this, out); }
  HRESULT Dump(IStringDictionary* dictionary) override {
    m_seen = dictionary;
    // This extra reference keeps the dictionary alive after a failed dump, when the tests still
    // look at it. Only one pointer is kept, so each object is dumped once.
    m_seen->AddRef();
    AddDebugNumber(dictionary, L"Sample.Count", int32_t{3});
    // Fails after the first key, so the dictionary that gets dropped is not empty.
    if (FAILED(m_result)) return m_result;
    AddDebugText(dictionary, L"Sample.State", L"client");
    return m_result;
  }
  ~CDumpingObject() {
    if (m_seen) m_seen->Release();
  }
  IStringDictionary* Seen() const { return m_seen; }

 private:
  HRESULT m_result;
  IStringDictionary* m_seen = nullptr;
};

CQKPtr<IStringDictionary> NewDictionary() {
  CQKPtr<IStringDictionary> d;
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(S_OK, CreateStringDictionary(d.Put()));
  return d;
}

TEST(DebugDump, GetDebugInfoFillsANewDictionary) {
  CQKPtr<CDumpingObject> object = CreatePooled<CDumpingObject>(S_OK);
  CQKPtr<IStringDictionary> info;
  ASSERT_EQ(S_OK, object->GetDebugInfo(info.Put()));
  ASSERT_EQ(2, info->GetCount());
  EXPECT_STREQ(L"Sample.Count", info->GetKey(0));
  EXPECT_STREQ(L"3", info->GetValue(0));
  EXPECT_STREQ(L"client", info->Get(L"Sample.State"));
  // The caller's reference and the object's own copy are the only ones.
  EXPECT_EQ(info.Get(), object->Seen());
  // AddRef returns the raised count, 3 here, so taking 1 off gives the count before the call. The
  // Release below undoes it.
  EXPECT_EQ(2u, info->AddRef() - 1);
  info->Release();
}

TEST(DebugDump, FailingDumpReleasesTheDictionary) {
  CQKPtr<CDumpingObject> object = CreatePooled<CDumpingObject>(E_FAIL);
  // A marker that is never dereferenced, to show that a failure does not write to `info`. A raw
  // pointer is used since a CQKPtr would try to release it.
  IStringDictionary* info = reinterpret_cast<IStringDictionary*>(0x1);
  EXPECT_EQ(E_FAIL, object->GetDebugInfo(&info));
  EXPECT_EQ(reinterpret_cast<IStringDictionary*>(0x1), info);
  // Only the object's own reference is left.
  ASSERT_NE(nullptr, object->Seen());
  // The 2 is the object's own reference plus the one just added, so the failed creation has given
  // up its own.
  EXPECT_EQ(2u, object->Seen()->AddRef());
  object->Seen()->Release();
}

TEST(DebugDump, NullObjectAndNullOut) {
  CQKPtr<IStringDictionary> info;
  EXPECT_EQ(E_UNEXPECTED, CreateDebugDictionary(nullptr, info.Put()));
  EXPECT_EQ(nullptr, info.Get());
  CQKPtr<CDumpingObject> object = CreatePooled<CDumpingObject>(S_OK);
  EXPECT_EQ(E_INVALIDARG, CreateDebugDictionary(object.Get(), nullptr));
  // A null `out` is refused before Dump runs, so the object has seen no dictionary.
  EXPECT_EQ(nullptr, object->Seen());
}

TEST(DebugDump, PlainAdders) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(S_OK, AddDebugText(d.Get(), L"PlayChannel.Name", L"news"));
  EXPECT_EQ(S_OK, AddDebugText(d.Get(), L"PlayChannel.Empty", nullptr));
  EXPECT_EQ(S_OK, AddDebugNumber(d.Get(), L"ErrorCode", int32_t{-1}));
  // 4000000000 tells the two number overloads apart: read as int32 it would print as -294967296.
  // The braces with an explicit type choose the overload.
  EXPECT_EQ(S_OK, AddDebugNumber(d.Get(), L"SampleManager.LastPackageID", uint32_t{4000000000u}));
  EXPECT_EQ(S_OK, AddDebugEndPoint(d.Get(), L"MediaPlayerServer.Entry", IpEndPoint{DumpIp(127, 0, 0, 1), 5000}));
  EXPECT_EQ(S_OK, AddDebugModeEndPoint(d.Get(), L"Server.ep", ModeEndPoint{16, DumpIp(10, 0, 0, 5), 8000}));
  EXPECT_STREQ(L"news", d->Get(L"PlayChannel.Name"));
  EXPECT_STREQ(L"", d->Get(L"PlayChannel.Empty"));
  EXPECT_STREQ(L"-1", d->Get(L"ErrorCode"));
  EXPECT_STREQ(L"4000000000", d->Get(L"SampleManager.LastPackageID"));
  EXPECT_STREQ(L"127.0.0.1:5000", d->Get(L"MediaPlayerServer.Entry"));
  EXPECT_STREQ(L"TCP:10.0.0.5:8000", d->Get(L"Server.ep"));
}

// The five calls share list names and even an index, yet end up as five keys, since index and
// field are both part of the key. The entry with a null field is stored as plain "List3".
TEST(DebugDump, IndexedKeys) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  const ModeEndPoint ep{17, DumpIp(10, 0, 0, 1), 8000};
  EXPECT_EQ(S_OK, AddDebugIndexed(d.Get(), L"ServerEntryManager.Entry #", 0, ep));
  EXPECT_EQ(S_OK, AddDebugIndexedEndPoint(d.Get(), L"CommunicationManager.Using", 2, L".ep",
                                          IpEndPoint{DumpIp(10, 0, 0, 2), 81}));
  EXPECT_EQ(S_OK, AddDebugIndexedText(d.Get(), L"CommunicationManager.Using", 2, L".type", L"server"));
  EXPECT_EQ(S_OK, AddDebugIndexedNumber(d.Get(), L"CommunicationManager.Using", 12, L".tick", uint32_t{7}));
  EXPECT_EQ(S_OK, AddDebugIndexedNumber(d.Get(), L"List", 3, nullptr, int32_t{-5}));
  EXPECT_STREQ(L"UDP:10.0.0.1:8000", d->Get(L"ServerEntryManager.Entry #0"));
  EXPECT_STREQ(L"10.0.0.2:81", d->Get(L"CommunicationManager.Using2.ep"));
  EXPECT_STREQ(L"server", d->Get(L"CommunicationManager.Using2.type"));
  EXPECT_STREQ(L"7", d->Get(L"CommunicationManager.Using12.tick"));
  EXPECT_STREQ(L"-5", d->Get(L"List3"));
  EXPECT_EQ(5, d->GetCount());
}

// The repeated key keeps its place at index 0 ahead of "Other"; only its value changes.
TEST(DebugDump, SameKeyTwiceKeepsOneEntryWithTheSecondValue) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  AddDebugNumber(d.Get(), L"SampleStream.MissPackageCount", int32_t{1});
  AddDebugText(d.Get(), L"Other", L"x");
  AddDebugNumber(d.Get(), L"SampleStream.MissPackageCount", int32_t{2});
  ASSERT_EQ(2, d->GetCount());
  EXPECT_STREQ(L"SampleStream.MissPackageCount", d->GetKey(0));
  EXPECT_STREQ(L"2", d->GetValue(0));
}

TEST(DebugDump, NullDictionaryOrKeyIsRefused) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(E_INVALIDARG, AddDebugText(nullptr, L"k", L"v"));
  EXPECT_EQ(E_INVALIDARG, AddDebugNumber(d.Get(), nullptr, int32_t{1}));
  EXPECT_EQ(E_INVALIDARG, AddDebugIndexed(d.Get(), nullptr, 0, kNullModeEndPoint));
  EXPECT_EQ(E_INVALIDARG, AddDebugIndexedText(nullptr, L"List", 0, L".f", L"v"));
  // The refused calls with a real dictionary must not leave a partial entry behind.
  EXPECT_EQ(0, d->GetCount());
}

}  // namespace
