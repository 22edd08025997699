// CSampleStream: a sample manager's store delivered as a paced, ordered
// stream to one sink, on the thread body's tick.
//
// All work runs in the tick or in calls made under the kernel's process-wide
// lock, so the stream has no lock of its own; it never holds anything while
// it calls the sink or the source. The two values the kernel may read from
// elsewhere (start time, missed count) and the running flag are atomics.
//
// A sink may call back into the stream (Stop, Start, new source or sink):
// each tick works on its own references to sink and source, and a delivery
// run ends as soon as Start or Stop was called during one of its calls.
#pragma once

#include <atomic>
#include <set>

#include "shared/isamplestream.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"

class CSampleStream : public ISampleStream, public ITimePiece {
 public:
  QK_CLASS(CSampleStream)
  QK_COUNTED_ACROSS_INTERFACES

  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Per delivery run at most one window of packages, and never more than
  // this; per trim at most one window of blocks, and never more than this.
  static constexpr uint32_t kMaxDeliveriesPerRun = 65536;
  static constexpr uint32_t kMaxAdvancesPerTrim = 4096;
  // The longest the stream waits for one package to fall due while a later
  // one is due already: a package whose time stamp lies far ahead of the
  // stream's (a lying party's) would otherwise hold back everything behind
  // it. Honest time stamps grow with the ids, so a later package is due
  // before an earlier one only by a little jitter.
  static constexpr uint32_t kMostWaitForOneMs = 1000;
  // How far past the package waited for a due one is looked for, at most.
  static constexpr uint32_t kMostLookAhead = 256;
  // Packages passed over are remembered for the trim, at most this many.
  static constexpr size_t kMostPassedOver = 4096;

  // The stream registers with and leaves `threadBody` (a reference held).
  explicit CSampleStream(IThreadBody* threadBody) : m_threadBody(threadBody) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ISampleStream
  HRESULT SetSuperSupplyFlag(uint8_t flag) override;
  HRESULT SetCarryPackageFlag(uint8_t flag) override;
  HRESULT SetSampleSink(ISampleSink* sink) override;
  HRESULT SetSampleManager(ISampleManager* source) override;
  HRESULT SetChannelRecord(const ChannelRecord* record) override;
  HRESULT Start(const StreamStartBlock* block) override;
  HRESULT Stop() override;
  HRESULT GetStartTime(uint32_t* out) override;
  HRESULT GetMissPackageCount(uint32_t* out) override;

  // ITimePiece: open, deliver, trim, then the lead check.
  int32_t OnTimePiece(uint32_t* hint) override;

 private:
  bool IsReadyToOpen(ISampleManager* source, uint32_t now) const;
  void Open(ISampleSink* sink, ISampleManager* source, uint32_t now);
  void Deliver(ISampleSink* sink, ISampleManager* source, uint32_t windowSize, uint32_t generation);
  // Drops the current header when the package names another one and takes
  // the source's header of that id; false when there is none to apply.
  bool ApplyHeader(ISampleSink* sink, ISampleManager* source, uint32_t headerId);
  void Trim(ISampleManager* source);
  void CheckLead(ISampleManager* source);
  // Whether a package with time stamp ts is due at clock value t.
  bool IsDue(uint32_t t, uint32_t ts) const;
  // With the package of `id` not due at t: once it has been waited for
  // kMostWaitForOneMs, the first due package after it (within the look
  // ahead) in *later, the ones between remembered as passed over; false
  // while the wait goes on or nothing later is due.
  bool OutwaitPackage(ISampleManager* source, uint32_t t, uint32_t id, CQKPtr<IMediaPackage>* later);
  void AddMissed(uint32_t gap);

  const CQKPtr<IThreadBody> m_threadBody;

  uint8_t m_superSupply = 0;
  uint8_t m_carryPackage = 1;
  CQKPtr<ISampleSink> m_sink;
  CQKPtr<ISampleManager> m_source;
  ChannelRecord m_record{};
  StreamStartBlock m_block{};

  uint32_t m_bufferTarget = 0;
  std::atomic<uint32_t> m_startTime{kNone};
  uint32_t m_baseTimeStamp = kNone;
  bool m_opened = false;
  bool m_targetAnnounced = false;
  CQKPtr<IMediaHeader> m_currentHeader;
  uint32_t m_currentHeaderId = kNone;
  uint32_t m_nextSequence = kNone;
  // Set once the package with the top id was delivered: nothing can follow.
  bool m_idSpaceEnded = false;
  std::atomic<uint32_t> m_missed{0};
  uint32_t m_lead = 0;
  // The package not yet due that delivery waits for, and since when.
  uint32_t m_waitId = kNone;
  uint32_t m_waitSince = 0;
  // Ids passed over as never due while later ones were: the trim does not
  // wait for them either.
  std::set<uint32_t> m_passedOver;

  std::atomic<bool> m_running{false};
  // Moves on every Start and Stop; a delivery run that sees it move ends.
  std::atomic<uint32_t> m_generation{0};
};

// A new stream bound to the thread body its ticks come from. E_INVALIDARG
// when either pointer is null.
HRESULT CreateSampleStream(IThreadBody* threadBody, ISampleStream** out);
