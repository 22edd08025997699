// Stand-ins for the factory module's front and what it makes, recording what
// the kernel's makers ask of them.
#pragma once

#include <atomic>
#include <vector>

#include "shared/icommunicationcenter.h"
#include "shared/ifabrion.h"
#include "shared/isamplestream.h"
#include "shared/ithreadbody.h"
#include "shared/pooled.h"
#include "testing/fakes/nullsamplesink.h"
#include "testing/fakes/idlecenter.h"
#include "testing/fakes/refusingfront.h"

namespace kerneltest {

// Counts its live objects so a test can see that nothing is left.
inline std::atomic<int>& LiveFakes() {
  // The function-local static gives one counter for the whole test program, shared by each source
  // file that includes this header, and it is ready at first use.
  static std::atomic<int> live{0};
  return live;
}

// Used as a second base class, so building and destroying a fake moves the shared count with no
// code in the fake itself.
struct CLiveCounted {
  CLiveCounted() { ++LiveFakes(); }
  ~CLiveCounted() { --LiveFakes(); }
};

class CFakeSink : public testfakes::CNullSampleSink, CLiveCounted {};

class CFakeSinkManager : public ISampleSinkManager, CLiveCounted {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleSinkManager>(this, iid, out);
  }
  HRESULT AddSampleSink(ISampleSink*) override { return S_OK; }
  HRESULT HasSampleSink(ISampleSink*) override { return E_UNEXPECTED; }
  // On failure `*out` is left untouched. On success the temporary pointer takes a reference and
  // Detach hands it to the caller, while the manager keeps its own.
  HRESULT GetSampleSink(ISampleSink** out) override {
    if (FAILED(getResult)) return getResult;
    *out = CQKPtr<ISampleSink>(sink.Get()).Detach();
    return S_OK;
  }
  HRESULT ClearSampleSinks() override { return S_OK; }

  // Each manager makes its own sink, so a test can tell by pointer which manager a stream's sink
  // came from.
  CQKPtr<ISampleSink> sink = CreatePooled<CFakeSink>();
  HRESULT getResult = S_OK;
};

class CFakeStream : public ISampleStream, CLiveCounted {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleStream>(this, iid, out);
  }
  HRESULT SetSuperSupplyFlag(uint8_t flag) override {
    superSupply = flag;
    return S_OK;
  }
  HRESULT SetCarryPackageFlag(uint8_t flag) override {
    carryPackage = flag;
    return S_OK;
  }
  // A refusal returns before anything is stored, so `sink` stays as it was. Otherwise the stream
  // holds its own reference.
  HRESULT SetSampleSink(ISampleSink* s) override {
    if (FAILED(setSinkResult)) return setSinkResult;
    sink = CQKPtr<ISampleSink>(s);
    return S_OK;
  }
  HRESULT SetSampleManager(ISampleManager*) override { return S_OK; }
  HRESULT SetChannelRecord(const ChannelRecord*) override { return S_OK; }
  HRESULT Start(const StreamStartBlock*) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT GetStartTime(uint32_t*) override { return S_OK; }
  HRESULT GetMissPackageCount(uint32_t*) override { return S_OK; }

  // -1 means the setter was never called. The setters take a uint8_t, so no call can store -1, and
  // a flag set to 0 stays distinct from one never set.
  int superSupply = -1;
  int carryPackage = -1;
  CQKPtr<ISampleSink> sink;
  HRESULT setSinkResult = S_OK;
};

// A front that makes fake streams and records CreateComm calls; everything
// else it is not asked for.
class CFakeFabrion : public testfakes::CRefusingFront, CLiveCounted {
 public:
  // The pointers are plain copies without references, so they are for comparing while the test
  // keeps the objects alive.
  struct CommCall {
    ICommunicationCenter* center;
    int32_t type;
    IpEndPoint target;
    ICommEvent* events;
    IQKUnknown* context;
    uint16_t version;
    uint16_t minVersion;
  };

  HRESULT CreateComm(ICommunicationCenter* center, int32_t type, const IpEndPoint& target, ICommEvent* events,
                     IQKUnknown* context, IComm** out, uint16_t version, uint16_t minVersion) override {
    // The call is recorded before the answer is given, so a test sees the arguments even though
    // the default answer is a failure.
    calls.push_back({center, type, target, events, context, version, minVersion});
    *out = nullptr;
    return commResult;
  }
  HRESULT CreateSampleSinkManager(ISampleSinkManager** out) override {
    *out = CreatePooled<CFakeSinkManager>().Detach();
    return S_OK;
  }
  HRESULT CreateSampleStream(ISampleStream** out) override {
    // The front keeps a reference beside the caller's, so a test can inspect the stream after a
    // maker has dropped it.
    lastStream = CreatePooled<CFakeStream>();
    // Copied before the stream is handed out, because the maker sets the sink as soon as it has
    // the stream.
    lastStream->setSinkResult = streamSinkResult;
    *out = CQKPtr<ISampleStream>(lastStream.Get()).Detach();
    return S_OK;
  }

  std::vector<CommCall> calls;
  // A code the makers' own checks are not expected to give, so seeing it proves that the front was
  // reached.
  HRESULT commResult = E_ABORT;
  CQKPtr<CFakeStream> lastStream;
  HRESULT streamSinkResult = S_OK;
};

// A center nothing is asked of.
class CIdleCenter : public testfakes::CIdleCenter, CLiveCounted {};

// A thread body that notes its lock calls and how many references it has.
class CFakeThreadBody : public IThreadBody, CLiveCounted {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IThreadBody>(this, iid, out);
  }
  HRESULT SetPeriod(uint32_t) override { return S_OK; }
  HRESULT AddTimePiece(ITimePiece*, int32_t) override { return S_OK; }
  HRESULT RemoveTimePiece(ITimePiece*) override { return S_OK; }
  // Nothing blocks here. `depth` goes up and down with nesting, while `locks` only grows: two
  // nested locks, once released, leave depth 0 and locks 2.
  HRESULT Lock() override {
    ++depth;
    ++locks;
    return S_OK;
  }
  HRESULT Unlock() override {
    --depth;
    return S_OK;
  }
  HRESULT Clear() override { return S_OK; }

  int depth = 0;
  int locks = 0;
};

}  // namespace kerneltest
