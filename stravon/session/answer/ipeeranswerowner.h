// IPeerAnswerOwner: what answering a peer needs of the play channel beyond
// the communication owner (sample manager, communication manager): the
// session the channel's server gave in its last handshake, which every
// peer request must carry. The play-channel core is meant to implement it
// beside ICommunicationOwner; the answering code asks the owner for it with
// QueryInterface.
#pragma once

#include <cstdint>
#include <string>

#include "shared/qkunknown.h"

struct IPeerAnswerOwner : IQKUnknown {
  QK_INTERFACE(IPeerAnswerOwner)

  // The session text and number of the channel core's last handshake answer
  // (empty and 0 while there is none). E_UNEXPECTED when the play channel
  // has no channel core.
  virtual HRESULT GetChannelSession(std::wstring* text, uint32_t* number) = 0;
  // Told after an answer carrying `count` packages went out to a peer (the
  // play channel counts what it relays). Nothing by default.
  virtual void CountServedPackages(uint32_t count) { (void)count; }

 protected:
  ~IPeerAnswerOwner() = default;
};
