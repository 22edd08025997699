// CPhasePart_ObtainSeed: while the channel is entered, asks for more peers
// (code 47) whenever the communication manager wants them and no request
// is pending, at most once per Interval_GetSeed after the last round ended:
// first the peers it talks to (not media servers), then, unless enough
// peers were asked and the buffer is full enough, the channel server. The
// answers go to the communication manager as pending peers. The part never
// finishes by itself.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/qkptr.h"
#include "stravon/session/phase/getpeerstask.h"
#include "stravon/session/phase/iobtainseedowner.h"
#include "stravon/session/phase/phase.h"

class CPhasePart_ObtainSeed : public CPhase {
 public:
  QK_CLASS(CPhasePart_ObtainSeed)

  // A new, unattached part for `owner` (reference kept). E_POINTER for
  // null arguments.
  static HRESULT Create(IObtainSeedOwner* owner, CQKPtr<CPhasePart_ObtainSeed>* out);

  HRESULT OnStart() override;
  // Aborts and lets go of every pending request.
  HRESULT OnFinish(bool success, bool abandoned) override;
  // Asks when due, then polls; always S_OK.
  HRESULT OnTick() override;

  size_t PendingCount() const { return m_pending.size(); }

 protected:
  explicit CPhasePart_ObtainSeed(IObtainSeedOwner* owner);
  ~CPhasePart_ObtainSeed() override;

 private:
  struct Pending {
    CQKPtr<CGetPeersTask> task;
    bool fromServer;
  };

  bool IsDue(ICommunicationOwner* commOwner) const;
  // Runs one round of requests.
  void Ask(ICommunicationOwner* commOwner);
  void AskPeers(ICommunicationOwner* commOwner);
  void Send(IComm* comm, bool fromServer);
  // Takes in the ended requests; whether any ended.
  bool Poll(ICommunicationOwner* commOwner);
  void TakeAnswer(const Pending& ended, ICommunicationOwner* commOwner);

  CQKPtr<IObtainSeedOwner> m_owner;
  std::vector<Pending> m_pending;
  uint32_t m_lastEmpty = 0;  // the tick at which the last round ended
  bool m_roundEnded = false;  // whether any round has ended yet
};
