/*
 * Runs a real CKernelSession on a fake kernel module and a frozen clock, and records what it
 * reports as short strings. SetUp connects one sink for both play state and channel events, so
 * their relative order can be checked. Time moves only when a test advances it; TearDown restores
 * the shared state for the next test.
 */
#include "zeptractrl/session/tests/sessiontest.h"

#include "platform/ui/uitest.h"
#include "platform/win32/text.h"
#include "platform/win32/tick.h"
#include "zeptractrl/placeholderid.h"

namespace sessiontest {

void RecordingSink::Note(const char* what, CChannelWrapper* c, const std::string& value) {
  // Gives, for example, info:CH7:0, or connecting:TempID000001 when there is no value.
  std::string e = std::string(what) + ":" + IdText(c);
  if (!value.empty()) e += ":" + value;
  events.push_back(e);
}

std::string IdText(const CInfoWrapperBase* w) {
  if (w == nullptr) return "null";
  const wchar_t* id = w->GetId();
  return id ? platform::WideToUtf8(id) : "none";
}

void SessionTest::SetUp() {
  platform::testclock::Freeze();
  session = std::make_unique<CKernelSession>(std::make_unique<fake::KernelModule>());
  ASSERT_TRUE(session->Open(L"/control/"));
  session->SetPlayStateSink(&sink);
  session->SetChannelSink(&sink);
}

void SessionTest::TearDown() {
  session.reset();
  kernel.Reset();
  ResetPlaceholderIdsForTest();  // the next test's first wrapper is TempID000001 again
  platform::testclock::Restore();
}

void SessionTest::PollByTimer() {
  // The clock must pass one full period before the pump, or the poll timer would not be due.
  platform::testclock::Advance(kKernelPollPeriod);
  platform::ui::test::Pump();
}

fake::PlayChannelAdv& SessionTest::LastPlay() {
  EXPECT_FALSE(kernel.playChannels.empty());
  return *kernel.playChannels.back();
}

fake::Channel& SessionTest::KernelChannel(size_t n) {
  EXPECT_LT(n, kernel.channels.size());
  return *kernel.channels.at(n);
}

fake::Station& SessionTest::KernelStation(size_t n) {
  EXPECT_LT(n, kernel.stations.size());
  return *kernel.stations.at(n);
}

}  // namespace sessiontest
