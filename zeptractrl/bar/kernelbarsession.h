// The bar's view of the control's kernel session: CKernelSession with its
// channel wrappers behind IBarSession and IBarChannel, and the session's
// play-state and channel sinks forwarded to the bar's events.
//
// A view (and with it the wrapper and its kernel channel) lives while the
// session stands for its wrapper: a wrapper superseded by another one for
// the same channel loses its view when it is superseded, and what it still
// reports afterwards no longer reaches the bar.
#pragma once

#include <map>
#include <memory>

#include "shared/qkptr.h"
#include "zeptractrl/bar/barsession.h"
#include "zeptractrl/session/channelwrapper.h"
#include "zeptractrl/session/kernelsession.h"

// One channel wrapper seen by the bar; holds a reference to it.
class CBarChannelView : public IBarChannel {
 public:
  explicit CBarChannelView(CChannelWrapper* wrapper) : m_wrapper(wrapper) {}
  virtual ~CBarChannelView() = default;

  std::wstring GetName() const override;
  std::wstring GetId() const override;
  ModeEndPoint GetEndPoint() const override;
  bool HasInformation() const override;
  std::wstring GetAttribute(const wchar_t* name) const override;
  std::vector<std::pair<std::wstring, std::wstring>> GetLinks() const override;
  uint32_t GetClientCount() override;
  int32_t GetCurrentProgram(BarProgram* entry) const override;
  std::vector<BarProgram> GetPrograms() const override;
  void StartAllQueries() override;

  CChannelWrapper* Wrapper() const { return m_wrapper.Get(); }

 private:
  CQKPtr<CChannelWrapper> m_wrapper;
};

class CKernelBarSession : public IBarSession, private IPlayStateSink, private IChannelEventSink, private ILeaveSink {
 public:
  // `module` null: the kernel module bound by file name.
  explicit CKernelBarSession(std::unique_ptr<IKernelModule> module = nullptr);
  ~CKernelBarSession() override;

  bool Open(const wchar_t* folder, IBarSessionEvents* events) override;
  bool Close() override;
  IBarChannel* OpenChannelUrl(const wchar_t* address) override;
  bool PlayChannel(IBarChannel* channel) override;
  void Stop() override;
  bool IsLeaving() override { return m_session.IsLeaving(); }
  void SetLeaveEvents(IBarLeaveEvents* events) override { m_leaveEvents = events; }
  int32_t GetState() const override;
  int32_t GetProgress() override;
  IBarChannel* GetCurrentChannel() override;

  CKernelSession& Session() { return m_session; }
  // Tests: the views held.
  size_t ViewCount() const { return m_views.size(); }

 private:
  // IPlayStateSink.
  void OnConnecting(CChannelWrapper* channel) override;
  void OnPlaying(CChannelWrapper* channel, const std::wstring& url) override;
  void OnError(CChannelWrapper* channel, uint32_t code) override;
  void OnStopped(CChannelWrapper* channel) override;
  void OnBuffering(CChannelWrapper* channel) override;
  // IChannelEventSink.
  void OnSuperseded(CChannelWrapper* channel, int32_t reserved) override;
  void OnChannelInfo(CChannelWrapper* channel, int32_t result) override;
  void OnPlaybill(CChannelWrapper* channel, int32_t result) override;
  void OnNowStatus(CChannelWrapper* channel, int32_t result) override;

  // ILeaveSink.
  void OnLeft() override {
    if (m_leaveEvents) m_leaveEvents->OnLeft();
  }

  // The view of `wrapper`, made on first sight; null for null.
  IBarChannel* View(CChannelWrapper* wrapper);
  // Whether the session stands for `wrapper` (it is registered under its id).
  bool Stands(CChannelWrapper* wrapper) const;

  CKernelSession m_session;
  IBarSessionEvents* m_events = nullptr;
  IBarLeaveEvents* m_leaveEvents = nullptr;
  std::map<CChannelWrapper*, std::unique_ptr<CBarChannelView>> m_views;
};

// Makes bars use the kernel session (SetBarSessionFactory).
std::unique_ptr<IBarSession> CreateKernelBarSession();
