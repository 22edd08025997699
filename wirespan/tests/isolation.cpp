// What one test of this program may leave behind in the process, put back
// around every test, so the tests pass in any order and all in one process:
// the stand-in processors' event log and close hook, the network layer's
// silent targets and a frozen test clock (also when a test ended early on a
// failed assertion).
#include <gtest/gtest.h>

#include "platform/net/testhooks.h"
#include "platform/win32/tick.h"
#include "wirespan/tests/standins.h"

namespace {

class CTestIsolation : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { standin::Log::Get().Clear(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    platform::testclock::Thaw();
    zepnet::test::ClearSilentTargets();
    standin::CProcessor::OnClosedHook() = nullptr;
    standin::Log::Get().Clear();
  }
};

const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CTestIsolation);
  return true;
}();

}  // namespace
