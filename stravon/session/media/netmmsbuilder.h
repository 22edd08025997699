// NetMMSBuilder: the builder thread of a local media player server. It reads
// the received stream with the media runtime's synchronous reader and writes
// its compressed samples, unchanged, into a writer whose only sink is a
// network sink serving HTTP on a loopback port. The thread holds its own
// reference; Stop only asks it to end.
//
// A set-up that fails (a network sink that cannot listen on its port, a
// header the media runtime cannot open, a writer that refuses the profile)
// is taken down and tried again after a pause on the process tick (a
// reader from the start of the stream, once the stream is ready); after
// kSetUpAttempts failed attempts, sink and stream together, the builder
// gives up and says so (SetUpResult), so the player can show an error
// instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/com/comptr.h"
#include "shared/qkptr.h"
#include "shared/qkunknown.h"
#include "stravon/session/media/iwmvstreamprovider.h"
#include "tessory/common/threadrunner.h"

struct IWMWriterNetworkSink;

class NetMMSBuilder : public IQKUnknown {
 public:
  QK_CLASS(NetMMSBuilder)

  static constexpr DWORD kWaitReadyMs = 100;
  static constexpr DWORD kWaitDataMs = 50;
  static constexpr size_t kHostUrlChars = 260;
  static constexpr DWORD kSetUpPauseMs = 2000;
  static constexpr uint32_t kSetUpAttempts = 3;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Stores the port and starts the thread; false when it runs already or
  // cannot be started.
  bool Start(uint32_t port);
  // Sets the stop flag only.
  void Stop();
  // The provider the thread reads (a reference held), or null.
  void SetProvider(IWmvStreamProvider* provider);
  // The requested port until the sink listens, then the real one.
  uint32_t GetPort() const { return m_port.load(); }
  // The network sink's URL (with the path made for this play) once the sink
  // listens; false before.
  bool GetHostUrl(std::wstring* out) const;
  // At least adv_params.LocalPlayerServer_PackageCount_Played samples
  // written and, unless switched off, adv_params.LocalPlayerServer_Delay_Played
  // ms since the first one.
  bool IsPlayed() const;

  // S_OK while the thread copies or may still set up; the failure of the
  // last attempt once every attempt of this run has failed.
  HRESULT SetUpResult() const { return m_setUpResult.load(); }
  // Failed set-up attempts of this run.
  uint32_t SetUpFailures() const { return m_setUpFailures.load(); }

  uint64_t WrittenCount() const { return m_written.load(); }
  // Builder threads of the process that have not ended yet.
  static int RunningThreads();

 protected:
  NetMMSBuilder() = default;
  ~NetMMSBuilder() = default;

 private:
  struct Pipeline;  // the runtime objects of one copying run

  void ThreadBody();
  // Creates the network sink and opens it on the requested port, retrying
  // after a failure; true once it listens.
  bool OpenSink(CComPtr<IWMWriterNetworkSink>* sink);
  // Waits for a ready stream and sets reader and writer up, retrying after
  // a failure; true when copying may begin.
  bool WaitAndSetUp(IWMWriterNetworkSink* sink, Pipeline* p);
  // Counts a failed attempt: false (and `hr` kept as the set-up's result)
  // once every attempt has failed, else the failure's tick in *failedTick.
  bool NoteSetUpFailure(HRESULT hr, uint32_t* failedTick);
  // True (after a short sleep) while the pause after a failure lasts.
  bool PausedAfterFailure(uint32_t failedTick) const;
  CQKPtr<IWmvStreamProvider> Provider();
  bool Stopping() const { return m_stop.load(); }

  CThreadRunner m_runner;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_port{0};
  wchar_t m_hostUrl[kHostUrlChars + 1] = {};
  // Set once m_hostUrl is written; it is not written again after that.
  std::atomic<bool> m_hostUrlSet{false};
  uint64_t m_firstSampleTime = 0;  // builder thread only
  std::atomic<uint32_t> m_firstWriteTick{0xFFFFFFFFu};
  std::atomic<uint64_t> m_written{0};
  std::atomic<HRESULT> m_setUpResult{S_OK};
  std::atomic<uint32_t> m_setUpFailures{0};
  std::mutex m_providerLock;  // guards m_provider only; nothing is called under it
  CQKPtr<IWmvStreamProvider> m_provider;
};
