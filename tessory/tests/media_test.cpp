/*
 * Tests media headers and packages, small objects that hold ids, times and a counted reference to
 * a data object. A probe on the stack stands in for the data and exposes its count, so the tests
 * can follow each reference as it is taken and given back.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "shared/pooled.h"
#include "tessory/mediaheader.h"
#include "tessory/mediapackage.h"
#include "tessory/tessory.h"

namespace {

// A data object on the test's stack whose count tells how many references
// others hold; it never frees itself.
class CDataProbe final : public IQKUnknown {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    if (!IsEqualQKIID(iid, IQKUnknown::Iid())) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override { return --m_count; }
  ULONG Count() const { return m_count; }

 private:
  // Starts at zero, not one, so that the count equals the references held by others.
  std::atomic<ULONG> m_count{0};
};

// The returned factory is a temporary that lives until the end of the calling statement; the
// objects it creates go on without it.
CQKPtr<ITessory> Factory() { return CQKPtr<ITessory>(CreatePooled<CTessory>()); }

TEST(MediaHeader, HoldsIdAndDataThroughTheFactory) {
  CDataProbe data;
  {
    // The inner scope destroys the header and the fetched pointer before the final count is
    // checked.
    CQKPtr<IMediaHeader> header;
    ASSERT_EQ(Factory()->CreateMediaHeader(42, &data, header.Put()), S_OK);
    EXPECT_EQ(data.Count(), 1u);
    uint32_t id = 0;
    EXPECT_EQ(header->GetHeaderId(&id), S_OK);
    EXPECT_EQ(id, 42u);
    CQKPtr<IQKUnknown> got;
    EXPECT_EQ(header->GetData(got.Put()), S_OK);
    EXPECT_EQ(got.Get(), &data);
    // One reference belongs to the header and one to got; Reset drops the second and the next
    // GetData takes it again.
    EXPECT_EQ(data.Count(), 2u);
    got.Reset();
    EXPECT_EQ(header->GetData(got.Put()), S_OK);
    EXPECT_EQ(data.Count(), 2u);
    void* other = nullptr;
    EXPECT_EQ(header->QueryInterface(IMediaPackage::Iid(), &other), E_NOINTERFACE);
  }
  EXPECT_EQ(data.Count(), 0u);
}

TEST(MediaHeader, NullDataAndNullOut) {
  CQKPtr<IMediaHeader> header;
  ASSERT_EQ(CreateMediaHeader(1, nullptr, header.Put()), S_OK);
  CQKPtr<IQKUnknown> got;
  // Missing data is not an error: GetData succeeds and yields null, so callers must check the
  // pointer as well.
  EXPECT_EQ(header->GetData(got.Put()), S_OK);
  EXPECT_FALSE(got);
  EXPECT_EQ(header->GetHeaderId(nullptr), E_INVALIDARG);
  EXPECT_EQ(CreateMediaHeader(1, nullptr, nullptr), E_INVALIDARG);
}

struct TimeCase {
  uint32_t start, end;
  uint32_t wantEnd, wantDuration;
};

TEST(MediaPackage, EndTimeAndDuration) {
  // Duration is an unsigned difference, which survives the wrap: 0x10 - 0xFFFFFFF0 is 0x20 modulo
  // 2^32. An unknown end is reported as the start time.
  const TimeCase cases[] = {
      {1000, 1040, 1040, 40},
      {1000, 0xFFFFFFFFu, 1000, 0},     // end unknown
      {1000, 1000, 1000, 0},            // zero length
      {0xFFFFFFF0u, 0x10, 0x10, 0x20},  // presentation clock wrapped
  };
  for (const TimeCase& c : cases) {
    CQKPtr<IMediaPackage> p;
    ASSERT_EQ(Factory()->CreateMediaPackage(7, 3, c.start, c.end, nullptr, p.Put()), S_OK);
    uint32_t v = 0;
    EXPECT_EQ(p->GetPackageId(&v), S_OK);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(p->GetHeaderId(&v), S_OK);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(p->GetStartTime(&v), S_OK);
    EXPECT_EQ(v, c.start);
    EXPECT_EQ(p->GetEndTime(&v), S_OK);
    EXPECT_EQ(v, c.wantEnd) << c.start << ".." << c.end;
    EXPECT_EQ(p->GetDuration(&v), S_OK);
    EXPECT_EQ(v, c.wantDuration) << c.start << ".." << c.end;
  }
}

TEST(MediaPackage, DataReferences) {
  CDataProbe data;
  {
    CQKPtr<IMediaPackage> p;
    ASSERT_EQ(CreateMediaPackage(1, 1, 0, 0, &data, p.Put()), S_OK);
    CQKPtr<IQKUnknown> a, b;
    EXPECT_EQ(p->GetData(a.Put()), S_OK);
    EXPECT_EQ(p->GetData(b.Put()), S_OK);
    // Each GetData adds its own reference: one for the package, one for a and one for b.
    EXPECT_EQ(data.Count(), 3u);
  }
  EXPECT_EQ(data.Count(), 0u);
  CQKPtr<IMediaPackage> empty;
  ASSERT_EQ(CreateMediaPackage(1, 1, 0, 0, nullptr, empty.Put()), S_OK);
  CQKPtr<IQKUnknown> got;
  EXPECT_EQ(empty->GetData(got.Put()), S_OK);
  EXPECT_FALSE(got);
  EXPECT_EQ(CreateMediaPackage(1, 1, 0, 0, nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
