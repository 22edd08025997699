// ISampleManager: one party's store of a channel's media. Headers and
// packages held, a sliding window of package ids that follows the live edge,
// the expiry of what falls behind, and the ids promised to running fetches
// (occupied ids). Used from several threads at once; it has its own mutex.
#pragma once

#include "shared/imediaheader.h"
#include "shared/ioccupiedsamples.h"
#include "shared/isampleexistence.h"

struct IObjectList;

struct ISampleManager : IQKUnknown {
  QK_INTERFACE(ISampleManager)

  // Spans in ms (0xFFFFFFFF: never) for an unreferenced header and for a
  // package behind the start id. Defaults 300000 and 80000.
  virtual HRESULT SetExpiry(uint32_t headerMs, uint32_t packageMs) = 0;
  // Window size rounded up to a multiple of blockSize (0xFFFFFFFF when size
  // is 0xFFFFFFFF, blockSize is 0 or the rounding leaves 32 bits).
  virtual HRESULT SetWindow(uint32_t size, uint32_t blockSize) = 0;
  virtual HRESULT GetWindow(uint32_t* size, uint32_t* blockSize) = 0;
  // Start id = startId rounded up to a block; releases every package and the
  // occupied package ids; headers stay (their clocks all run afterwards).
  virtual HRESULT Restart(uint32_t startId, uint32_t headerId) = 0;
  // The header of the first stored package at or after the start id (or the
  // current header id); E_FAIL when it is not held.
  virtual HRESULT GetCurrentHeader(IMediaHeader** out) = 0;
  // The stored packages of the block at the start id, in id order.
  virtual HRESULT GetCurrentPackages(IObjectList** out) = 0;
  // Start id moves up one block, then what fell behind is expired.
  virtual HRESULT Advance() = 0;
  virtual HRESULT SetOccupyLead(uint32_t lead) = 0;
  virtual HRESULT GetOccupyLead(uint32_t* out) = 0;
  // S_OK when stored, S_FALSE when a header of that id is already held.
  virtual HRESULT AddHeader(IMediaHeader* header) = 0;
  // Stores every entry that is a media header; others are skipped.
  virtual HRESULT AddHeaders(IObjectList* list) = 0;
  virtual HRESULT GetHeader(uint32_t headerId, IMediaHeader** out) = 0;
  // The held headers no stored package refers to, in id order.
  virtual HRESULT GetUnreferencedHeaders(IObjectList** out) = 0;
  // S_OK when stored, S_FALSE when a package of that id is already held.
  virtual HRESULT AddPackage(IMediaPackage* package) = 0;
  virtual HRESULT AddPackages(IObjectList* list) = 0;
  virtual HRESULT GetPackage(uint32_t packageId, IMediaPackage** out) = 0;
  // The stored packages with ids in the run, in id order.
  virtual HRESULT GetPackages(const IdRange* run, IObjectList** out) = 0;
  // That id: S_OK; else the nearest stored one after it (following) or
  // before it: S_FALSE; E_FAIL when there is none on that side.
  virtual HRESULT FindPackage(uint32_t packageId, bool following, IMediaPackage** out) = 0;
  virtual HRESULT Clear() = 0;
  // Counts the ids from the start id on that only this party or only the
  // peer holds. E_INVALIDARG when the peer's window is not near or too wide.
  virtual HRESULT CompareExistence(ISampleExistence* peer, int32_t* onlyHere, int32_t* onlyThere) = 0;
  // Takes at most max items (a header id, or one whole block of package
  // ids) that this party lacks, that no fetch has occupied and that the peer
  // holds, records them as occupied and hands them out. E_INVALIDARG: min
  // above max, a peer window too far away or a malformed peer existence;
  // E_FAIL: fewer than min items, or nothing beyond the occupy lead. A
  // failure occupies nothing. OccupyOne is Occupy with min 1 and max 1.
  virtual HRESULT OccupyOne(ISampleExistence* peer, IOccupiedSamples** out) = 0;
  virtual HRESULT Occupy(ISampleExistence* peer, uint32_t min, uint32_t max, IOccupiedSamples** out) = 0;
  virtual HRESULT ReleaseHeader(uint32_t headerId) = 0;
  virtual HRESULT ReleasePackages(const IdRange* run) = 0;
  virtual HRESULT ReleaseOccupied(IOccupiedSamples* occupied) = 0;
  // The header ids stored packages refer to that are not held.
  virtual HRESULT GetMissingHeaders(IOccupiedSamples** out) = 0;
  // This party's holdings: held header ids, and over {start id, end id -
  // start id} the stored package ids.
  virtual HRESULT GetExistence(ISampleExistence** out) = 0;
  // {start id, end id - start id}, occupied ids counting.
  virtual HRESULT GetRange(IdRange* out) = 0;
  // Any pointer may be null.
  virtual HRESULT GetPackageInfo(bool all, uint32_t* firstId, uint32_t* lastId, uint32_t* count) = 0;
  // Any pointer may be null.
  virtual HRESULT GetOccupiedCounts(bool all, uint32_t* headers, uint32_t* packages) = 0;

 protected:
  ~ISampleManager() = default;
};
