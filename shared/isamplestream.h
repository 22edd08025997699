// ISampleStream: turns a sample manager's store into a paced, ordered stream
// for one sink, on the thread body's tick (it is also an ITimePiece).
#pragma once

#include "shared/channelrecord.h"
#include "shared/isamplemanager.h"
#include "shared/isamplesink.h"
#include "shared/qkunknown.h"

// The five words a stream starts with (the 20-byte block of the channel's
// start answer), copied as given.
struct StreamStartBlock {
  uint32_t reserved;        // kept with the block; not used by the stream
  uint32_t firstSequence;   // first package id to deliver
  uint32_t baseTimeStamp;   // 0xFFFFFFFF: the time stamp of the first package found
  uint32_t startDelayMs;    // added to the clock at Start
  uint32_t bufferLimit;     // upper bound of the buffer target, in packages
};
static_assert(sizeof(StreamStartBlock) == 20, "the start block is five uint32 words");

struct ISampleStream : IQKUnknown {
  QK_INTERFACE(ISampleStream)

  virtual HRESULT SetSuperSupplyFlag(uint8_t flag) = 0;
  virtual HRESULT SetCarryPackageFlag(uint8_t flag) = 0;
  virtual HRESULT SetSampleSink(ISampleSink* sink) = 0;
  virtual HRESULT SetSampleManager(ISampleManager* source) = 0;
  // The 57-byte record is copied; every header call passes it on.
  virtual HRESULT SetChannelRecord(const ChannelRecord* record) = 0;
  // E_UNEXPECTED when the source's window or block size is 0; else the sink
  // gets OnStart and the stream's piece joins the thread body (class 1).
  virtual HRESULT Start(const StreamStartBlock* block) = 0;
  // The piece leaves the thread body; the sink gets OnStop (0), then
  // OnStopAt (next sequence).
  virtual HRESULT Stop() = 0;
  // The multimedia-clock tick at which delivery starts.
  virtual HRESULT GetStartTime(uint32_t* out) = 0;
  // The number of package ids skipped so far.
  virtual HRESULT GetMissPackageCount(uint32_t* out) = 0;

 protected:
  ~ISampleStream() = default;
};
