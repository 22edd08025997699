// IMediaHeader and IMediaPackage: the two immutable records media travels in.
// A header carries the stream header a run of packages needs; a package
// carries one numbered piece of the stream with its presentation time.
#pragma once

#include "shared/qkunknown.h"

struct IMediaHeader : IQKUnknown {
  QK_INTERFACE(IMediaHeader)

  virtual HRESULT GetHeaderId(uint32_t* out) = 0;
  // *out = the data object with a reference added, or null when there is none.
  virtual HRESULT GetData(IQKUnknown** out) = 0;

 protected:
  ~IMediaHeader() = default;
};

struct IMediaPackage : IQKUnknown {
  QK_INTERFACE(IMediaPackage)

  // The end time a package has when its presentation end is unknown.
  static constexpr uint32_t kNoEndTime = 0xFFFFFFFFu;

  virtual HRESULT GetPackageId(uint32_t* out) = 0;
  virtual HRESULT GetHeaderId(uint32_t* out) = 0;
  virtual HRESULT GetStartTime(uint32_t* out) = 0;
  // The end time, or the start time when the end is unknown.
  virtual HRESULT GetEndTime(uint32_t* out) = 0;
  // End minus start (uint32 arithmetic), or 0 when the end is unknown.
  virtual HRESULT GetDuration(uint32_t* out) = 0;
  virtual HRESULT GetData(IQKUnknown** out) = 0;

 protected:
  ~IMediaPackage() = default;
};
