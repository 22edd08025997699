// ICommunicationTraits: the small record the kernel hangs on every peer or
// server connection (IComm::SetContext) to remember what kind of partner it
// is, when it last asked for something and how much it asked.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

#pragma pack(push, 1)
// Eight bytes, copied as a whole.
struct PeerTraits {
  uint8_t IsServer;   // 1 when the partner was listed as a media server
  uint8_t PeerMark;   // the mark of the partner's peer-list record, passed on unchanged
  uint8_t Unlisted;   // non-zero keeps the connection out of this node's peer-list answers; always 0 here
  uint8_t Unused[5];  // zero
};
#pragma pack(pop)
static_assert(sizeof(PeerTraits) == 8, "PeerTraits is eight bytes");

// Members are plain values without a lock: they are written on the tick or
// on the I/O worker before the connection is shared, then mostly read.
struct ICommunicationTraits : IQKUnknown {
  QK_INTERFACE(ICommunicationTraits)

  virtual HRESULT GetConnectionType(int32_t* out) = 0;
  virtual HRESULT GetPeerTraits(PeerTraits* out) = 0;
  // Leaves its argument untouched.
  virtual HRESULT Reserved(void* unused) = 0;
  // LastRequestTick := now; RequestWorkload += n.
  virtual HRESULT AddRequestWorkload(uint32_t n) = 0;
  virtual HRESULT GetLastRequestTick(uint32_t* out) = 0;
  virtual HRESULT GetRequestWorkload(uint32_t* out) = 0;
  // 1 for a connection to a media server.
  virtual HRESULT SetServerFlag(uint8_t flag) = 0;
  virtual HRESULT GetServerFlag(uint8_t* out) = 0;
  virtual HRESULT SetLimit(int32_t limit) = 0;
  virtual HRESULT GetLimit(int32_t* out) = 0;
  // 0 means the connection may carry outgoing sample requests.
  virtual HRESULT SetValue(uint32_t value) = 0;
  virtual HRESULT GetValue(uint32_t* out) = 0;
  // A new traits object with every member copied.
  virtual HRESULT Clone(ICommunicationTraits** out) = 0;

 protected:
  ~ICommunicationTraits() = default;
};
