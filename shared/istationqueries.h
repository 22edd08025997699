// The getters of a station: its information, the stations and channels its
// server knows, page by page, and the entries of channels named by id.
#pragma once

#include <cstdint>

#include "shared/iasyncproc.h"

// Code 23: the station's information.
struct IGetStationInfo : IAsyncProcBase {
  QK_INTERFACE(IGetStationInfo)

  virtual HRESULT Unused1() = 0;
  virtual HRESULT Unused2() = 0;
  // The result with a reference added; E_UNEXPECTED while there is none.
  virtual HRESULT GetResult(IStationInformation** out) = 0;
  // A new getter bound to the same entity, in state 1.
  virtual HRESULT Clone(IGetStationInfo** out) = 0;

 protected:
  ~IGetStationInfo() = default;
};

// Code 102: a page of IStationInformation. Start and count are set before
// Start (0xFFFFFFFF and 0 when never set); after the answer GetNext gives
// the cursor of the following page and CreateNext a getter that asks for
// it with the same count. GetNext and CreateNext answer E_UNEXPECTED while
// there is no page.
struct IGetStations : IAsyncProcBase {
  QK_INTERFACE(IGetStations)

  virtual HRESULT SetStart(uint32_t start) = 0;
  virtual HRESULT SetCount(uint32_t count) = 0;
  virtual HRESULT GetNext(uint32_t* out) = 0;
  virtual HRESULT GetResult(IObjectList** out) = 0;
  virtual HRESULT CreateNext(IGetStations** out) = 0;

 protected:
  ~IGetStations() = default;
};

// Code 25: a page of IChannelInformation, paged as IGetStations.
struct IGetChannels : IAsyncProcBase {
  QK_INTERFACE(IGetChannels)

  virtual HRESULT SetStart(uint32_t start) = 0;
  virtual HRESULT SetCount(uint32_t count) = 0;
  virtual HRESULT GetNext(uint32_t* out) = 0;
  virtual HRESULT GetResult(IObjectList** out) = 0;
  virtual HRESULT CreateNext(IGetChannels** out) = 0;

 protected:
  ~IGetChannels() = default;
};

// Code 26: the IChannelInformation of the channels named by the ids added,
// one per channel the server knows.
struct IGetSpecialChannels : IAsyncProcBase {
  QK_INTERFACE(IGetSpecialChannels)

  virtual HRESULT Unused1() = 0;
  // Appends a copy of the id (a null id is the empty text).
  virtual HRESULT AddChannelId(const wchar_t* id) = 0;
  virtual HRESULT Unused2() = 0;
  virtual HRESULT GetResult(IObjectList** out) = 0;
  // A new getter bound to the same entity, in state 1, with the same ids.
  virtual HRESULT Clone(IGetSpecialChannels** out) = 0;

 protected:
  ~IGetSpecialChannels() = default;
};
