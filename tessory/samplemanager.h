// CSampleManager: a channel's headers and packages, the sliding window that
// follows the live edge, the expiry of what falls behind and the occupied
// ids. One mutex guards every field but the two expiry spans (atomics).
//
// Nothing is called on another object while the mutex is held, apart from
// AddRef and the existence this manager builds for itself: ids are read from
// headers and packages before locking, lists are built after unlocking, and
// objects dropped under the mutex are released after it is let go.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "shared/isamplemanager2.h"
#include "shared/qkptr.h"

class COccupiedSamples;
class CSampleExistence;

class CSampleManager : public ISampleManager2 {
 public:
  QK_CLASS(CSampleManager)

  // The value of an unset id, a stopped clock or a switched-off span.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // The highest start id the window may take (so it never reads as unset).
  static constexpr uint32_t kMaxStartId = 0xFFFFFFFEu;
  static constexpr uint32_t kDefaultHeaderExpiry = 300000;
  static constexpr uint32_t kDefaultPackageExpiry = 80000;
  // The slide threshold: the window size x 250 / 100 ahead of the start id.
  static constexpr uint32_t kSlidePercent = 250;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetExpiry(uint32_t headerMs, uint32_t packageMs) override;
  HRESULT SetWindow(uint32_t size, uint32_t blockSize) override;
  HRESULT GetWindow(uint32_t* size, uint32_t* blockSize) override;
  HRESULT Restart(uint32_t startId, uint32_t headerId) override;
  HRESULT GetCurrentHeader(IMediaHeader** out) override;
  HRESULT GetCurrentPackages(IObjectList** out) override;
  HRESULT Advance() override;
  HRESULT SetOccupyLead(uint32_t lead) override;
  HRESULT GetOccupyLead(uint32_t* out) override;
  HRESULT AddHeader(IMediaHeader* header) override;
  HRESULT AddHeaders(IObjectList* list) override;
  HRESULT GetHeader(uint32_t headerId, IMediaHeader** out) override;
  HRESULT GetUnreferencedHeaders(IObjectList** out) override;
  HRESULT AddPackage(IMediaPackage* package) override;
  HRESULT AddPackages(IObjectList* list) override;
  HRESULT GetPackage(uint32_t packageId, IMediaPackage** out) override;
  HRESULT GetPackages(const IdRange* run, IObjectList** out) override;
  HRESULT FindPackage(uint32_t packageId, bool following, IMediaPackage** out) override;
  HRESULT Clear() override;
  HRESULT CompareExistence(ISampleExistence* peer, int32_t* onlyHere, int32_t* onlyThere) override;
  HRESULT OccupyOne(ISampleExistence* peer, IOccupiedSamples** out) override;
  HRESULT Occupy(ISampleExistence* peer, uint32_t min, uint32_t max, IOccupiedSamples** out) override;
  HRESULT ReleaseHeader(uint32_t headerId) override;
  HRESULT ReleasePackages(const IdRange* run) override;
  HRESULT ReleaseOccupied(IOccupiedSamples* occupied) override;
  HRESULT GetMissingHeaders(IOccupiedSamples** out) override;
  HRESULT GetExistence(ISampleExistence** out) override;
  HRESULT GetRange(IdRange* out) override;
  HRESULT GetPackageInfo(bool all, uint32_t* firstId, uint32_t* lastId, uint32_t* count) override;
  HRESULT GetOccupiedCounts(bool all, uint32_t* headers, uint32_t* packages) override;
  // ISampleManager2
  HRESULT RemovePackage(IMediaPackage* package) override;

 private:
  struct HeaderEntry {
    CQKPtr<IMediaHeader> header;
    uint32_t clock;  // expiry start tick; kNone while a stored package names it
  };
  struct PackageEntry {
    CQKPtr<IMediaPackage> package;
    uint32_t headerId;
    uint32_t clock;  // expiry start tick; kNone until it lies behind the start id
  };
  struct NewPackage {
    CQKPtr<IMediaPackage> package;
    uint32_t packageId;
    uint32_t headerId;
  };
  struct NewHeader {
    CQKPtr<IMediaHeader> header;
    uint32_t headerId;
  };
  // Objects dropped under the mutex, released once it is let go.
  using Dropped = std::vector<CQKPtr<IQKUnknown>>;
  using PackageMap = std::map<uint32_t, PackageEntry>;

  // A clock started at `now` (never the stopped value).
  static uint32_t ClockStart(uint32_t now) { return now == kNone ? now - 1u : now; }
  // Iterators over the stored packages with ids in [first, first + count).
  std::pair<PackageMap::iterator, PackageMap::iterator> PackageRange(uint32_t first, uint64_t count);

  // Storing (sample manager lock held).
  HRESULT StoreHeader(NewHeader& item, uint32_t now);
  HRESULT StorePackage(NewPackage& item, uint32_t now, Dropped* dropped);
  // Removes a stored package and its reference on its header.
  void DropPackage(PackageMap::iterator it, uint32_t now, Dropped* dropped);
  void DropAllPackages(Dropped* dropped);

  // The window (lock held): the slide after a store, the expiry sweep and
  // the end id (64-bit, never past 0xFFFFFFFF).
  void Slide(uint32_t now, Dropped* dropped);
  void Sweep(uint32_t now, Dropped* dropped);
  uint64_t EndId(bool withOccupied) const;
  // Fills `out` (a new existence) with the holdings (lock held).
  void BuildExistence(CSampleExistence* out, bool withOccupied) const;

  // Occupation (lock held). The peer's holdings are read before locking
  // (PeerHoldings); the header pass, then the block pass, fill `taken`;
  // Record adds what was taken to the occupied sets, all or nothing.
  struct PeerHoldings;
  HRESULT OccupyLocked(const PeerHoldings& peer, uint32_t min, uint32_t max, CSampleExistence* own,
                       COccupiedSamples* taken);
  uint32_t TakeHeaders(const PeerHoldings& peer, uint32_t max, COccupiedSamples* taken) const;
  HRESULT TakeBlocks(const PeerHoldings& peer, uint32_t room, CSampleExistence* own, COccupiedSamples* taken) const;
  bool AnyOccupied(uint32_t first, uint32_t count) const;
  void Record(const COccupiedSamples& taken);

  std::atomic<uint32_t> m_headerExpiry{kDefaultHeaderExpiry};
  std::atomic<uint32_t> m_packageExpiry{kDefaultPackageExpiry};
  std::mutex m_lock;
  uint32_t m_windowSize = 0;
  uint32_t m_blockSize = 0;
  uint32_t m_occupyLead = 0;
  std::map<uint32_t, HeaderEntry> m_headers;
  PackageMap m_packages;
  uint32_t m_startId = kNone;
  std::set<uint32_t> m_occupiedHeaders;
  std::set<uint32_t> m_occupiedPackages;
  std::map<uint32_t, uint32_t> m_headerRefs;  // header id -> stored packages naming it (> 0)
  uint32_t m_currentHeaderId = kNone;
};

// A new manager with its defaults. E_INVALIDARG when out is null.
HRESULT CreateSampleManager(ISampleManager** out);
