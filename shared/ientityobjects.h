// The kernel's public entity objects: the global object of a kernel session,
// station objects and channel objects. A host makes the global object with
// IStravonFactory::CreateGlobal and everything else through it. Every out
// object comes with one reference owned by the caller.
//
// Every operation after the three base slots holds the kernel lock for its
// whole duration (Close calls Stop before taking it); Start, Stop and
// QueryObject take no lock.
#pragma once

#include "shared/qkunknown.h"

struct IStationInformation;
struct IChannelInformation;
struct IPermissionData;
struct IGetUniversalInfo;
struct IGetStations;
struct IGetStationInfo;
struct IGetChannels;
struct IGetSpecialChannels;
struct IGetChannelInfo;
struct IGetChannelNowStatus;
struct IGetPlaybill;
struct IPlayChannel;
struct IStation;
struct IChannel;

struct IEntityObjBase : IQKUnknown {
  QK_INTERFACE(IEntityObjBase)

  // E_NOINTERFACE for every identity.
  virtual HRESULT QueryObject(const QKIID& iid, void** out) = 0;
  // Do nothing; S_OK.
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;

 protected:
  ~IEntityObjBase() = default;
};

struct IGlobal : IEntityObjBase {
  QK_INTERFACE(IGlobal)

  // Stop, then tears the global core down (its communication center is
  // cleared); S_OK.
  virtual HRESULT Close() = 0;
  // A station / channel object over a clone of `info`, with an identity of
  // its own.
  virtual HRESULT CreateStation(IStationInformation* info, IStation** out) = 0;
  virtual HRESULT CreateChannel(IChannelInformation* info, IChannel** out) = 0;

 protected:
  ~IGlobal() = default;
};

struct IStation : IEntityObjBase {
  QK_INTERFACE(IStation)

  // Stop, then closes the station core (its server session and connection);
  // S_OK.
  virtual HRESULT Close() = 0;
  // Keeps a clone of `permission` (null clears); later requests carry it.
  virtual HRESULT SetPermissionData(IPermissionData* permission) = 0;
  // Getters bound to this station (state 1, not started).
  virtual HRESULT CreateGetUniversalInfo(IGetUniversalInfo** out) = 0;
  virtual HRESULT CreateGetStations(IGetStations** out) = 0;
  virtual HRESULT CreateGetStationInfo(IGetStationInfo** out) = 0;
  // Not offered: E_NOINTERFACE, `out` untouched.
  virtual HRESULT CreateGetStationNowStatus(IQKUnknown** out) = 0;
  virtual HRESULT CreateGetChannels(IGetChannels** out) = 0;
  virtual HRESULT CreateGetSpecialChannels(IGetSpecialChannels** out) = 0;

 protected:
  ~IStation() = default;
};

struct IChannel : IEntityObjBase {
  QK_INTERFACE(IChannel)

  // Stop, then closes the channel core (its server session and connection);
  // S_OK.
  virtual HRESULT Close() = 0;
  virtual HRESULT SetPermissionData(IPermissionData* permission) = 0;
  virtual HRESULT CreateGetChannelInfo(IGetChannelInfo** out) = 0;
  virtual HRESULT CreateGetChannelNowStatus(IGetChannelNowStatus** out) = 0;
  virtual HRESULT CreateGetPlaybill(IGetPlaybill** out) = 0;
  // A new play channel of this channel (initialised, not started).
  virtual HRESULT CreatePlayChannel(IPlayChannel** out) = 0;

 protected:
  ~IChannel() = default;
};
