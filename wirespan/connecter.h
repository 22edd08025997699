// CConnecter: the transport's entry object (IConnecter). It starts the
// shared engine, opens outgoing connections and listening entries (kept by
// their bound port), hands out messages, gives worker 0 its tick sink and
// runs two periodic timers over its own connections: request expiry every
// 6000 ms and the idle check every 60000 ms.
//
// Its timers run on a timer processor made at every Start, whose target is
// the connecter's comm manager (not the connecter), so the timers never keep
// the connecter alive; Stop and the connecter's end take the target away.
// Locking: the connecter's lock guards the listener map, the timer
// processor and the started state; listeners are opened and closed outside
// it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "shared/iconnecter.h"
#include "shared/qkptr.h"
#include "wirespan/comm.h"
#include "wirespan/itimersink.h"
#include "wirespan/listener.h"
#include "wirespan/timerprocessor.h"

class CConnecter : public IConnecter, public ITimerSink {
 public:
  QK_CLASS(CConnecter)
  QK_COUNTED_ACROSS_INTERFACES

  static constexpr uint32_t kListenerSettleMs = 2000;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IConnecter
  HRESULT Start(int32_t workerCount) override;
  HRESULT Stop() override;
  HRESULT SetSockSettings(int32_t mode, const IpEndPoint& endPoint, const wchar_t* text1,
                          const wchar_t* text2) override;
  HRESULT SetTickSink(ITickSink* sink, uint32_t periodMs) override;
  HRESULT Connect(const IpEndPoint& target, ICommEvent* events, IComm** comm, uint16_t version,
                  uint16_t minVersion) override;
  HRESULT Listen(const IpEndPoint& entry, ICommEvent* events, IpEndPoint* bound, uint16_t version,
                 uint16_t minVersion) override;
  HRESULT StopListen(const IpEndPoint& entry) override;
  HRESULT CreateMessage(IMessage** out) override;
  HRESULT CreateReply(IMessage* request, IMessage** reply) override;
  HRESULT CreateBufferBuilder(IBufferBuilder** out) override;

  // ITimerSink: the timer's id broadcast to every connection of this
  // connecter that a client still holds.
  HRESULT OnTimer(uint32_t timerId) override;

  HRESULT CreateConnection(const IpEndPoint& target, ICommEvent* events, IComm** comm, uint16_t version,
                           uint16_t minVersion);
  HRESULT CreateListener(const IpEndPoint& entry, ICommEvent* events, IpEndPoint* bound, uint16_t version,
                         uint16_t minVersion);

  bool IsStarted();
  size_t ListenerCount();
  // Timer cycles that reached this connecter's connections, by timer id
  // (1 and 2), counted since the connecter was made.
  uint64_t TimerRuns(uint32_t timerId);
  // This connecter's comm manager (made with it, kept for its life).
  CCommManager* Comms() const { return m_comms.Get(); }

 protected:
  CConnecter();
  virtual ~CConnecter();

 private:
  class CTimerTarget;
  CQKPtr<CTimerProcessor> StartTimers();

  std::mutex m_lock;
  std::map<uint16_t, CQKPtr<CListener>> m_listeners;
  CQKPtr<CCommManager> m_comms;
  CQKPtr<CTimerProcessor> m_timers;
  CQKPtr<ITimerSink> m_timerTarget;
  bool m_started = false;
  uint64_t m_engineGeneration = 0;
};
