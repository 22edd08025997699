// IPlayChannel: one play of a channel. It runs the channel's sessions, keeps
// its samples and hands them to the sinks registered with it. Every
// operation except QueryObject and Close holds the kernel lock for its whole
// duration; Close calls Stop before taking it.
//
// GetChannelState values: 1 created, 2 entering, 3 in channel, 4 leaving,
// 5 left, 0 failed.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/isampleexistence.h"
#include "shared/isamplesink.h"
#include "shared/qkunknown.h"

struct IPlayChannel : IQKUnknown {
  QK_INTERFACE(IPlayChannel)

  // Only "ISampleManager!QKIID" is answered (the channel's sample manager,
  // a reference added); E_UNEXPECTED when there is none, E_NOINTERFACE for
  // any other identity.
  virtual HRESULT QueryObject(const QKIID* iid, void** out) = 0;
  virtual HRESULT GetChannelState(uint32_t* out) = 0;
  // Attaches the phase tree (the channel starts entering) and the watcher
  // that abandons a channel whose samples stop moving.
  virtual HRESULT Start() = 0;
  // Lets a channel that is in the channel leave with its leaving report;
  // S_OK, also before Start.
  virtual HRESULT Stop() = 0;
  // Stop, then the channel's core is closed; S_OK.
  virtual HRESULT Close() = 0;
  // Opens a listening entry for peers; `bound` receives {mode, bound
  // address, bound port}. E_ACCESSDENIED when that entry is open already.
  virtual HRESULT AddServerEntry(const ModeEndPoint* endPoint, ModeEndPoint* bound) = 0;
  // S_FALSE for an entry that is not open.
  virtual HRESULT RemoveServerEntry(const ModeEndPoint* endPoint) = 0;
  // Registers a sink of the channel's sample stream (a reference held);
  // E_UNEXPECTED when it is registered already.
  virtual HRESULT AddSampleSink(ISampleSink* sink) = 0;
  // S_OK when the sink is registered, else E_UNEXPECTED.
  virtual HRESULT HasSampleSink(ISampleSink* sink) = 0;
  // From the sample manager; every output may be null. The real package
  // count and the occupied count are counted from the start id.
  // E_UNEXPECTED without a sample manager.
  virtual HRESULT GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range,
                                  uint32_t* realPackageCount, uint32_t* occupiedCount) = 0;
  // The sample stream's start tick and missed package count; each output
  // may be null. E_UNEXPECTED without a sample stream.
  virtual HRESULT GetStreamStatus(uint32_t* stdTick, uint32_t* missPackageCount) = 0;

 protected:
  ~IPlayChannel() = default;
};
