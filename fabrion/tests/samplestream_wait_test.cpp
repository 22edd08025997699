// The stream's wait for one package: a package whose time stamp lies far
// ahead (a lying party's) holds back the packages behind it for at most
// kMostWaitForOneMs once later ones are due, and the trim does not wait for
// it either; honest jitter and a lone late package are waited for as ever.
#include <tuple>

#include "fabrion/tests/samplestream_fixture.h"

using namespace streamtest;

namespace {

constexpr uint32_t kWait = CSampleStream::kMostWaitForOneMs;

struct WaitStep {
  uint32_t advanceMs;
  std::vector<std::string> expect;  // the sink's lines during this step's tick
};

struct WaitCase {
  const char* name;
  std::vector<std::tuple<uint32_t, uint32_t>> packages;  // id, time stamp (header 1)
  std::vector<WaitStep> steps;
  uint32_t missed;
};

const WaitCase kCases[] = {
    {"a package far ahead is passed over once later ones have waited the bound",
     {{1000, 0}, {1001, 40000}, {1002, 40}, {1003, 80}},
     {{0, {Header(1), Sample(1000, 0, 1)}},
      {100, {}},
      {kWait - 101, {}},
      {1, {Sample(1002, 40, 1), Sample(1003, 80, 1)}}},
     1},
    {"a run of packages far ahead is passed over at once",
     {{1000, 0}, {1001, 40000}, {1002, 40040}, {1003, 40080}, {1004, 160}},
     {{0, {Header(1), Sample(1000, 0, 1)}}, {kWait, {Sample(1004, 160, 1)}}},
     3},
    {"honest jitter: a package a little late is waited for",
     {{1000, 0}, {1001, 100}, {1002, 90}},
     {{0, {Header(1), Sample(1000, 0, 1)}}, {90, {}}, {10, {Sample(1001, 100, 1), Sample(1002, 90, 1)}}},
     0},
    {"nothing later due: the package is waited for however long",
     {{1000, 0}, {1001, 5000}, {1002, 5040}},
     {{0, {Header(1), Sample(1000, 0, 1)}}, {kWait, {}}, {3999, {}}, {1, {Sample(1001, 5000, 1)}}},
     0},
    {"the bound counts from when the package was first waited for",
     {{1000, 0}, {1001, 40000}},
     {{0, {Header(1), Sample(1000, 0, 1)}}, {kWait * 3, {}}},
     0},
};

class SampleStreamWait : public SampleStreamTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(SampleStreamWait, Delivers) {
  const WaitCase& c = GetParam();
  AddHeader(1);
  for (const auto& [id, ts] : c.packages) AddPackage(id, 1, ts);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    Advance(c.steps[i].advanceMs);
    Tick();
    EXPECT_EQ(Delivered(), c.steps[i].expect) << c.name << ", step " << i;
  }
  EXPECT_EQ(Missed(), c.missed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleStreamWait, testing::ValuesIn(kCases));

TEST_F(SampleStreamTest, ABlockEndingInAPackagePassedOverIsTrimmed) {
  UseManager(100, 10, 1000);
  AddHeader(1);
  for (uint32_t id = 1000; id < 1009; ++id) AddPackage(id, 1, (id - 1000) * 40);
  AddPackage(1009, 1, 900000);  // far ahead
  AddPackage(1010, 1, 400);
  AddPackage(1011, 1, 440);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  Advance(1000);
  Tick();  // 1001..1008 delivered; 1009 waited for from here
  EXPECT_EQ(RangeStart(), 1000u);
  Advance(kWait);
  Tick();
  const std::vector<std::string> expect{Sample(1010, 400, 1), Sample(1011, 440, 1)};
  std::vector<std::string> lines = Delivered();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), expect);
  EXPECT_EQ(RangeStart(), 1010u);
  EXPECT_EQ(Missed(), 1u);
}

}  // namespace
