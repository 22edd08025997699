// CReceivedStream: the COM stream a channel's received media becomes for the
// media runtime's reader. It looks like one endless ASF file: the prepared
// header followed by the packages, each at the next position. Read and Seek
// wait (5 ms polls, the lock released between them) until the bytes they
// need have arrived; at the last buffered package the stream pulls the next
// one from the channel's sample manager. A bounded number of packages is
// kept before and behind the read position.
//
// Packages sit back to back, so every one must be exactly the fixed packet
// size the header announces: one of another size (a peer can send any)
// would misplace every packet behind it. Such a package is refused, and a
// pull from the sample manager passes over it to the next id.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/com/objidl.h"
#include "shared/channelrecord.h"
#include "shared/ibuffer.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "stravon/session/media/wmvstreamlimits.h"

class CReceivedStream : public IStream {
 public:
  // Nothing can be read (no header or no packages).
  static constexpr int64_t kNothing = -1;
  static constexpr uint64_t kNoPosition = ~0ull;
  // Pause between the rounds of a waiting Read or Seek (ms).
  static constexpr DWORD kPollMs = 5;
  // Packages of a wrong size one pull from the sample manager passes over
  // before it gives up for this round (the next round goes on after them).
  static constexpr uint32_t kMaxMisfitsPerPull = 64;

  // A new stream with one reference.
  static CReceivedStream* Create();

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  // ISequentialStream / IStream
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
  HRESULT Stat(STATSTG* record, DWORD flag) override;
  HRESULT Clone(IStream** copy) override;

  // Releases header, packages and sample manager; position back to the
  // header; channel record and statistics zero.
  void Clear();
  // Clears and closes: later headers and packages are refused and a waiting
  // Read or Seek returns at its next round, so a reader never waits on a
  // stream nobody feeds any more.
  void Close();
  bool IsClosed() const { return m_closed.load(); }
  // S_FALSE for a null payload when no header is held; E_UNEXPECTED for a
  // malformed header (the stream stays cleared); S_OK.
  HRESULT SetHeader(ISampleManager* sampleManager, const ChannelRecord* record, IQKUnknown* headerData);
  // E_UNEXPECTED without a header; S_FALSE for an id not above the last one
  // and for an empty package (nothing to add: passed over);
  // E_INVALIDARG without data or for data that is not of the header's fixed
  // packet size; E_ACCESSDENIED while the buffer is full and the reader has
  // moved on from the header; S_OK.
  HRESULT AppendPackage(uint32_t packageId, IQKUnknown* data);
  // S_FALSE (not ready) without header or packages; else S_OK and *ready.
  HRESULT IsReady(bool* ready);

  // For tests and diagnosis.
  size_t PackageCount();
  uint64_t Position();
  WmvStreamLimits Limits();
  // The fixed packet size of the held header; 0 when none is held or its
  // packets vary in size (then no size is enforced).
  uint32_t PacketSize();
  // Packages refused since the header for not being of its packet size.
  uint32_t MisfitCount();

 protected:
  CReceivedStream() = default;
  virtual ~CReceivedStream() = default;

 private:
  struct Entry {
    uint32_t id = 0;
    CQKPtr<IBuffer> data;
  };
  using PackageMap = std::map<uint64_t, Entry>;

  void ClearLocked();
  HRESULT AppendLocked(uint32_t packageId, IBuffer* data);
  // Marks `packageId` as passed over, so a pull goes on after it.
  void PassOverLocked(uint32_t packageId);
  bool FitsLocked(uint32_t packageId, IBuffer* data);
  HRESULT FetchNextLocked();
  int64_t ReadStep(uint8_t* buffer, uint32_t count);
  uint64_t SeekStep(uint64_t target);
  uint64_t PositionLocked() const;
  void TrimLocked();
  void TouchLocked();

  std::recursive_mutex m_lock;
  CQKPtr<ISampleManager> m_sampleManager;
  ChannelRecord m_record{};
  CQKPtr<IBuffer> m_header;
  PackageMap m_packages;
  PackageMap::iterator m_position = m_packages.end();  // end(): the header
  uint32_t m_offset = 0;
  STATSTG m_stat{};
  WmvStreamLimits m_limits{};
  uint32_t m_packetSize = 0;
  // The highest id refused for its size above the last package (a pull
  // starts after it), and how many were refused.
  bool m_skipping = false;
  uint32_t m_skippedId = 0;
  uint32_t m_misfits = 0;
  std::atomic<bool> m_closed{false};
};
