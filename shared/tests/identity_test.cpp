/*
 * Tests the two bases of object identity: comparing ids, and answering QueryInterface. Ids are
 * compared by the text they point to, case included, so equal text in other storage matches and a
 * null name matches only another null name. The second half queries one object through two
 * interfaces and follows a single reference count through each pointer obtained.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/pooled.h"
#include "shared/qkunknown.h"

namespace {

TEST(Identity, EqualityRule) {
  static const char kText[] = "IMediaHeader!QKIID";
  const QKIID a{kText};
  std::string copy = kText;  // same text, other storage, made at run time
  const QKIID sameText{copy.c_str()};
  const QKIID samePointer{kText};
  std::string upper = copy;
  upper[1] = 'm';  // one letter in the other case
  // One changed letter is enough to make ids unequal, so the comparison does not fold case.
  const QKIID otherCase{upper.c_str()};
  const QKIID other{"IMediaPackage!QKIID"};
  const QKIID nullName{nullptr};

  struct Case {
    const QKIID& x;
    const QKIID& y;
    bool equal;
  } cases[] = {
      {a, a, true},          {a, samePointer, true}, {a, sameText, true}, {sameText, a, true},
      {a, otherCase, false}, {a, other, false},      {a, nullName, false}, {nullName, nullName, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsEqualQKIID(c.x, c.y), c.equal) << c.x.name << " / " << c.y.name;

  const QKCLSID c1{"CTessory!QKCLSID"};
  std::string c2text = "CTessory!QKCLSID";
  EXPECT_TRUE(IsEqualQKCLSID(c1, QKCLSID{c2text.c_str()}));
  c2text[0] = 'c';
  EXPECT_FALSE(IsEqualQKCLSID(c1, QKCLSID{c2text.c_str()}));
}

struct IFirst : IQKUnknown {
  QK_INTERFACE(IFirst)
  virtual int First() = 0;
};
struct ISecond : IQKUnknown {
  QK_INTERFACE(ISecond)
  virtual int Second() = 0;
};

// Both bases derive from IQKUnknown, so the object has two IQKUnknown parts and a cast to it must
// name the path.
class CBoth : public IFirst, public ISecond {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IFirst, ISecond>(this, iid, out);
  }
  int First() override { return 1; }
  int Second() override { return 2; }
};

TEST(QueryInterface, AnswersEachInterfaceWithOneCount) {
  CQKPtr<CBoth> obj = CreatePooled<CBoth>();
  // A recognizable non-null value: if a failed query wrote anything to out, even null, the check
  // below would see it.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(obj->QueryInterface(QKIID{"INothing!QKIID"}, &out), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(obj->QueryInterface(IFirst::Iid(), nullptr), E_INVALIDARG);

  ISecond* second = nullptr;
  ASSERT_EQ(obj->QueryInterface(QKIID{"ISecond!QKIID"}, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(second->Second(), 2);
  IQKUnknown* unk = nullptr;
  ASSERT_EQ(obj->QueryInterface(IQKUnknown::Iid(), reinterpret_cast<void**>(&unk)), S_OK);
  // The IQKUnknown answer is the one reached through IFirst, the first interface in the
  // QkQueryInterface list.
  EXPECT_EQ(static_cast<void*>(unk), static_cast<void*>(static_cast<IFirst*>(obj.Get())));
  // One count for all interfaces: 1 (holder) + 2 queries.
  EXPECT_EQ(second->AddRef(), 4u);
  EXPECT_EQ(unk->Release(), 3u);
  EXPECT_EQ(second->Release(), 2u);
  // The last reference is the one obj holds; it is dropped when obj goes out of scope.
  EXPECT_EQ(second->Release(), 1u);
}

}  // namespace
