/*
 * Checks a record that keeps a set of header ids and a present mark for package ids inside a
 * window {first, count}. Most tests get their record from NewExistence, which sets the window
 * before anything is marked, since marking outside the window is refused. Runs then reads the
 * marks back as {first, count} pairs, to compare with lists worked by hand or with a std::set
 * model. Queries outside the window answer S_FALSE with a false flag, while changes there answer
 * E_INVALIDARG and alter nothing.
 */
#include "tessory/sampleexistence.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "shared/pooled.h"
#include "tessory/tessory.h"

namespace {

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
CQKPtr<ISampleExistence> NewExistence(IdRange window) {
  CQKPtr<ISampleExistence> e;
  EXPECT_EQ(CQKPtr<ITessory>(CreatePooled<CTessory>())->CreateSampleExistence(e.Put()), S_OK);
  EXPECT_EQ(e->SetWindow(&window), S_OK);
  return e;
}

bool Has(ISampleExistence* e, uint32_t id) {
  // The HRESULT is dropped, so an id outside the window reads as absent, just like an unmarked
  // one.
  bool v = false;
  e->HasPackage(id, &v);
  return v;
}

std::vector<std::pair<uint32_t, uint32_t>> Runs(ISampleExistence* e) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  IdRange run{};
  // The same run is passed as input and output, so GetNextRun must finish reading the old run
  // before it writes the new one. Any result other than S_OK ends the walk, an error as well as
  // the normal E_FAIL.
  for (HRESULT hr = e->GetFirstRun(&run); hr == S_OK; hr = e->GetNextRun(&run, &run)) {
    runs.emplace_back(run.first, run.count);
    // Stops the loop if a broken GetNextRun keeps returning runs without moving forward.
    if (runs.size() > 1000000) break;
  }
  return runs;
}

TEST(SampleExistence, NewIsEmpty) {
  CQKPtr<ISampleExistence> e;
  ASSERT_EQ(CreateSampleExistence(e.Put()), S_OK);
  // Non-zero start values make the zeros below prove that GetWindow wrote its output.
  IdRange w{1, 1};
  EXPECT_EQ(e->GetWindow(&w), S_OK);
  EXPECT_EQ(w.first, 0u);
  EXPECT_EQ(w.count, 0u);
  int32_t n = -1;
  EXPECT_EQ(e->GetHeaders(0, nullptr, &n), S_OK);
  EXPECT_EQ(n, 0);
  IdRange run{};
  EXPECT_EQ(e->GetFirstRun(&run), E_FAIL);
  bool v = true;
  EXPECT_EQ(e->HasPackage(0, &v), S_FALSE);
  EXPECT_FALSE(v);
  EXPECT_EQ(e->SetPackage(0, true), E_INVALIDARG);
}

TEST(SampleExistence, HeaderSet) {
  // Header ids do not depend on the window: they are stored here although it is empty.
  auto e = NewExistence({0, 0});
  // Four calls with 10 given twice leave three ids, and GetHeaders lists them in ascending order.
  for (uint32_t id : {30u, 10u, 20u, 10u}) EXPECT_EQ(e->SetHeader(id, true), S_OK);
  EXPECT_EQ(e->SetHeader(99, false), S_OK);
  int32_t n = 0;
  EXPECT_EQ(e->GetHeaderCount(&n), S_OK);
  EXPECT_EQ(n, 3);
  uint32_t ids[3] = {};
  EXPECT_EQ(e->GetHeaders(2, ids, &n), E_INVALIDARG);
  EXPECT_EQ(ids[0], 0u);  // nothing written on refusal
  EXPECT_EQ(e->GetHeaders(-1, ids, &n), E_INVALIDARG);
  EXPECT_EQ(e->GetHeaders(3, ids, &n), S_OK);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 3), (std::vector<uint32_t>{10, 20, 30}));
  bool has = false;
  EXPECT_EQ(e->SetHeader(20, false), S_OK);
  EXPECT_EQ(e->HasHeader(20, &has), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(e->HasHeader(30, &has), S_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(e->ClearHeaders(), S_OK);
  EXPECT_EQ(e->GetHeaderCount(&n), S_OK);
  EXPECT_EQ(n, 0);
}

TEST(SampleExistence, SeventyIdWindow) {
  auto e = NewExistence({1000, 70});
  EXPECT_EQ(e->SetAllPackages(true), S_OK);
  // CountPresent is called on the concrete class; the cast holds only while the factory creates a
  // CSampleExistence.
  auto* impl = static_cast<CSampleExistence*>(e.Get());
  EXPECT_EQ(impl->CountPresent(), 70u);
  bool v = true;
  EXPECT_EQ(e->HasPackage(1070, &v), S_FALSE);
  EXPECT_FALSE(v);
  EXPECT_EQ(e->HasPackage(1069, &v), S_OK);
  EXPECT_TRUE(v);
  EXPECT_EQ(e->HasPackage(999, &v), S_FALSE);
  EXPECT_EQ(Runs(e.Get()), (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 70}}));

  EXPECT_EQ(e->SetAllPackages(false), S_OK);
  // The second run ends at 1060 + 11 = 1071, one past the window's end of 1070. It must be refused
  // whole: clearing just 1060..1069 would drop the count to 60.
  const IdRange whole{1000, 70}, over{1060, 11};
  EXPECT_EQ(e->SetPackages(&whole, true), S_OK);
  EXPECT_EQ(impl->CountPresent(), 70u);
  EXPECT_EQ(e->SetPackages(&over, false), E_INVALIDARG);
  EXPECT_EQ(impl->CountPresent(), 70u);
}

TEST(SampleExistence, RunsOfTheWorkedCase) {
  auto e = NewExistence({1000, 70});
  for (uint32_t id : {1002u, 1003u, 1004u, 1010u}) EXPECT_EQ(e->SetPackage(id, true), S_OK);
  IdRange run{};
  ASSERT_EQ(e->GetFirstRun(&run), S_OK);
  EXPECT_EQ(run.first, 1002u);
  EXPECT_EQ(run.count, 3u);
  // The search resumes after the given run, at 1002 + 3 = 1005, and finds 1010.
  const IdRange a{1002, 3};
  ASSERT_EQ(e->GetNextRun(&a, &run), S_OK);
  EXPECT_EQ(run.first, 1010u);
  EXPECT_EQ(run.count, 1u);
  const IdRange b{1010, 1};
  EXPECT_EQ(e->GetNextRun(&b, &run), E_FAIL);
  const IdRange outside{1060, 20};  // last id 1079 lies outside
  EXPECT_EQ(e->GetNextRun(&outside, &run), E_INVALIDARG);
  const IdRange below{990, 5};
  EXPECT_EQ(e->GetNextRun(&below, &run), E_INVALIDARG);
}

struct RunCheck {
  IdRange run;
  HRESULT setResult;  // SetPackages
  HRESULT hasResult;  // HasPackages
};

// Runs must be non-empty and lie wholly inside {100, 64}; a count that would
// wrap past 2^32 back into the window is not inside it.
TEST(SampleExistence, RunBounds) {
  const RunCheck cases[] = {
      {{100, 64}, S_OK, S_OK},
      {{100, 0}, E_INVALIDARG, S_FALSE},
      {{99, 2}, E_INVALIDARG, S_FALSE},
      {{163, 1}, S_OK, S_OK},
      {{163, 2}, E_INVALIDARG, S_FALSE},
      {{150, 0xFFFFFFF0u}, E_INVALIDARG, S_FALSE},  // last id wraps to 149
      {{100, 0xFFFFFFFFu}, E_INVALIDARG, S_FALSE},
  };
  // A fresh record for each case keeps marks set by one row from satisfying HasPackages in the
  // next.
  for (const RunCheck& c : cases) {
    auto e = NewExistence({100, 64});
    EXPECT_EQ(e->SetPackages(&c.run, true), c.setResult) << c.run.first << "+" << c.run.count;
    // Starts as true so that a refused query has to write false itself.
    bool v = true;
    EXPECT_EQ(e->HasPackages(&c.run, &v), c.hasResult) << c.run.first << "+" << c.run.count;
    EXPECT_EQ(v, c.hasResult == S_OK);
  }
}

TEST(SampleExistence, WindowLimitsKeepTheOldWindow) {
  auto e = NewExistence({500, 40});
  // This mark shows that a refused SetWindow keeps the old contents as well as the old bounds.
  e->SetPackage(510, true);
  const IdRange refused[] = {
      {0, ISampleExistence::kMaxWindowCount + 1},
      {0, 0xFFFFFFFFu},
      {0xFFFFFFF0u, 0x10},  // ends at 2^32: wraps
      {0x80000000u, 0x80000000u},
  };
  for (const IdRange& w : refused) {
    EXPECT_EQ(e->SetWindow(&w), E_INVALIDARG) << w.first << "+" << w.count;
    IdRange now{};
    e->GetWindow(&now);
    EXPECT_EQ(now.first, 500u);
    EXPECT_EQ(now.count, 40u);
    EXPECT_TRUE(Has(e.Get(), 510));
  }
  // The top window ends at 0xFFFFFFF0 + 0xF = 0xFFFFFFFF, which still fits in 32 bits; one more id
  // would make it the refused case above.
  const IdRange top{0xFFFFFFF0u, 0xF}, biggest{7, ISampleExistence::kMaxWindowCount};
  EXPECT_EQ(e->SetWindow(&top), S_OK);
  EXPECT_EQ(e->SetAllPackages(true), S_OK);
  EXPECT_EQ(Runs(e.Get()), (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFFFFF0u, 0xF}}));
  EXPECT_EQ(e->SetWindow(&biggest), S_OK);
  EXPECT_FALSE(Has(e.Get(), 510));  // a new window starts clear
  EXPECT_EQ(e->SetPackage(7 + ISampleExistence::kMaxWindowCount - 1, true), S_OK);
}

TEST(SampleExistence, SetAllLeavesBitsPastTheCountClear) {
  // 33 is not a multiple of 8 or 32, so a fill by whole bytes or words would also set bits past
  // the last id, 32.
  auto e = NewExistence({0, 33});
  e->SetAllPackages(true);
  IdRange run{};
  ASSERT_EQ(e->GetFirstRun(&run), S_OK);
  EXPECT_EQ(run.count, 33u);
  // A run that ends exactly at the window's end is valid input with nothing after it, hence
  // E_FAIL. One id more lies outside and gives E_INVALIDARG.
  const IdRange after{0, 33};
  EXPECT_EQ(e->GetNextRun(&after, &run), E_FAIL);
  const IdRange past{0, 34};
  EXPECT_EQ(e->GetNextRun(&past, &run), E_INVALIDARG);
}

// The runs GetFirstRun/GetNextRun list are the maximal runs of a set model,
// and HasPackages and CountPresent agree with it, over random windows.
TEST(SampleExistence, RunsMatchASetModel) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const uint32_t count = rng() % 300;
    // Every third round puts the window at the top of the id space. Its end, base + count, is then
    // 0xFFFFFFFF less 0 to 2, so the sums below do not wrap.
    const uint32_t base = (round % 3 == 0) ? 0xFFFFFFFFu - count - (rng() % 3) : rng() % 100000;
    auto e = NewExistence({base, count});
    std::set<uint32_t> model;
    const int ops = static_cast<int>(rng() % 40);
    // The count can be 0, and the check on it also keeps rng() % count from dividing by zero.
    for (int i = 0; i < ops && count > 0; ++i) {
      const uint32_t first = base + rng() % count;
      // first is at most base + count - 1, so at least one id remains and the modulus is not zero.
      // The run stays inside the window and is at most 70 long.
      const uint32_t len = 1 + rng() % std::min<uint32_t>(70, base + count - first);
      const bool present = rng() % 3 != 0;
      const IdRange run{first, len};
      ASSERT_EQ(e->SetPackages(&run, present), S_OK);
      for (uint32_t k = 0; k < len; ++k) {
        if (present) {
          model.insert(first + k);
        } else {
          model.erase(first + k);
        }
      }
    }
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (uint32_t id : model) {
      // The set iterates in ascending order, so an id equal to the last run's end extends it: 5,
      // 6, 9 gives {5, 2} and {9, 1}.
      if (!want.empty() && want.back().first + want.back().second == id) {
        ++want.back().second;
      } else {
        want.emplace_back(id, 1);
      }
    }
    ASSERT_EQ(Runs(e.Get()), want) << "base " << base << " count " << count;
    EXPECT_EQ(static_cast<CSampleExistence*>(e.Get())->CountPresent(), model.size());
    for (int i = 0; i < 20 && count > 0; ++i) {
      const uint32_t first = base + rng() % count;
      const uint32_t len = 1 + rng() % (base + count - first);
      const IdRange run{first, len};
      bool all = false;
      // S_OK says only that the run lies in the window; whether all its ids are present comes back
      // in the flag.
      ASSERT_EQ(e->HasPackages(&run, &all), S_OK);
      bool want = true;
      for (uint32_t k = 0; k < len; ++k) want = want && model.count(first + k) != 0;
      EXPECT_EQ(all, want);
      // The second bound is exclusive. The two lower_bound positions enclose the model's ids from
      // first up to, but not including, first + len.
      EXPECT_EQ(static_cast<CSampleExistence*>(e.Get())->CountPresent(first, uint64_t{first} + len),
                static_cast<uint32_t>(std::distance(model.lower_bound(first), model.lower_bound(first + len))));
    }
  }
}

}  // namespace
