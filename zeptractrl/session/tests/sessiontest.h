// The fixture of the kernel-session tests: a session over the fake kernel,
// opened on the frozen test clock, with a sink that writes down every call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zeptractrl/session/channelwrapper.h"
#include "zeptractrl/session/kernelsession.h"
#include "zeptractrl/session/stationwrapper.h"
#include "zeptractrl/session/tests/fakekernel.h"

namespace sessiontest {

// Writes down every call as "event:channel id[:value]".
class RecordingSink : public IPlayStateSink, public IChannelEventSink {
 public:
  void OnConnecting(CChannelWrapper* c) override { Note("connecting", c); }
  void OnPlaying(CChannelWrapper* c, const std::wstring& url) override {
    Note("playing", c, std::string(url.begin(), url.end()));
  }
  void OnError(CChannelWrapper* c, uint32_t code) override { Note("error", c, std::to_string(code)); }
  void OnStopped(CChannelWrapper* c) override { Note("stopped", c); }
  void OnBuffering(CChannelWrapper* c) override { Note("buffering", c); }
  void OnSuperseded(CChannelWrapper* c, int32_t r) override { Note("superseded", c, std::to_string(r)); }
  void OnChannelInfo(CChannelWrapper* c, int32_t r) override { Note("info", c, std::to_string(r)); }
  void OnPlaybill(CChannelWrapper* c, int32_t r) override { Note("playbill", c, std::to_string(r)); }
  void OnNowStatus(CChannelWrapper* c, int32_t r) override { Note("nowstatus", c, std::to_string(r)); }

  // The calls so far, and forgets them.
  std::vector<std::string> Take() { return std::exchange(events, {}); }

  std::vector<std::string> events;

 private:
  void Note(const char* what, CChannelWrapper* c, const std::string& value = "");
};

std::string IdText(const CInfoWrapperBase* w);

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The 500 ms timer fires once and its message runs.
  void PollByTimer();
  // The last play channel the session made.
  fake::PlayChannelAdv& LastPlay();
  // The kernel channel made n-th (0 first).
  fake::Channel& KernelChannel(size_t n);
  fake::Station& KernelStation(size_t n);

  fake::Kernel& kernel = fake::TheKernel();
  std::unique_ptr<CKernelSession> session;
  RecordingSink sink;
};

}  // namespace sessiontest
