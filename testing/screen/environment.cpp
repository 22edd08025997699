// The X server of a screen test binary: started before the first test (so
// the window library finds DISPLAY when it first looks), stopped after the
// last. Compile this file into the test binary (zep_screen_test adds it).
#include <gtest/gtest.h>

#include "platform/ui/screen.h"
#include "testing/screen/xserver.h"

namespace {

// An X error the window library did not expect on its connection fails the
// test that was running.
void FailOnXError(int request, int error) {
  ADD_FAILURE() << "unexpected X error " << error << " on request " << request;
}

class ScreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::ui::screen::SetUnexpectedXErrorHook(&FailOnXError);
    if (!screentest::XServer::Available()) return;
    server_ = new screentest::XServer();
    if (!server_->Running()) {
      delete server_;
      server_ = nullptr;
      return;
    }
    screentest::detail::SetServer(server_);
  }
  void TearDown() override {
    platform::ui::screen::SetUnexpectedXErrorHook(nullptr);
    screentest::detail::SetServer(nullptr);
    delete server_;
    server_ = nullptr;
  }

 private:
  screentest::XServer* server_ = nullptr;
};

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

}  // namespace
