// The information records: value objects through which the kernel and the
// player control exchange what they know about stations, channels, programs
// and products, and the credentials sent with every request.
//
// Every operation returns S_OK, except that a null pointer argument where a
// value is expected (an out-parameter, an end point, a record, the values)
// gives E_POINTER and changes nothing. Text pointers handed out point into
// the object and stay valid until the text is next set or the object goes;
// they are never null. Null texts given to the setters set the empty text.
#pragma once

#include <cstdint>

#include "shared/channelrecord.h"
#include "shared/endpoint.h"
#include "shared/ibuffer.h"
#include "shared/istringdictionary.h"
#include "shared/qkunknown.h"

// What station and channel information have in common.
struct IInformationBase : IQKUnknown {
  QK_INTERFACE(IInformationBase)

  // The uint32 a server gives together with the entity; stored, not read.
  virtual HRESULT SetServerValue(uint32_t value) = 0;
  virtual HRESULT GetServerValue(uint32_t* out) = 0;
  // Display name (copied).
  virtual HRESULT SetName(const wchar_t* name) = 0;
  virtual HRESULT GetName(const wchar_t** out) = 0;
  // The id text by which servers know the entity (copied).
  virtual HRESULT SetId(const wchar_t* id) = 0;
  virtual HRESULT GetId(const wchar_t** out) = 0;
  // The information record's second uint32; stored, not read.
  virtual HRESULT SetInfoValue(uint32_t value) = 0;
  virtual HRESULT GetInfoValue(uint32_t* out) = 0;
  // The entity's server (the 10 bytes are copied); the null end point in a
  // new object.
  virtual HRESULT SetEndPoint(const ModeEndPoint* endPoint) = 0;
  virtual HRESULT GetEndPoint(ModeEndPoint* out) = 0;
  // The dictionaries themselves are kept (a reference held; null clears)
  // and handed out with a reference added, or null.
  virtual HRESULT SetAttributes(IStringDictionary* attributes) = 0;
  virtual HRESULT GetAttributes(IStringDictionary** out) = 0;
  virtual HRESULT SetLinks(IStringDictionary* links) = 0;
  virtual HRESULT GetLinks(IStringDictionary** out) = 0;

 protected:
  ~IInformationBase() = default;
};

struct IChannelInformation : IInformationBase {
  QK_INTERFACE(IChannelInformation)

  // The 57-byte channel record, copied whole; all zero in a new object.
  virtual HRESULT SetChannelRecord(const ChannelRecord* record) = 0;
  virtual HRESULT GetChannelRecord(ChannelRecord* out) = 0;
  virtual HRESULT SetInfoFlag(uint8_t flag) = 0;
  virtual HRESULT GetInfoFlag(uint8_t* out) = 0;
  virtual HRESULT SetEntryFlag(uint8_t flag) = 0;
  virtual HRESULT GetEntryFlag(uint8_t* out) = 0;
  // A new object with every value copied and the two dictionaries shared
  // (the same objects); the copy's channel record is all zero.
  virtual HRESULT Clone(IChannelInformation** out) = 0;

 protected:
  ~IChannelInformation() = default;
};

struct IStationInformation : IInformationBase {
  QK_INTERFACE(IStationInformation)

  // A new object with every value copied and the dictionaries shared.
  virtual HRESULT Clone(IStationInformation** out) = 0;

 protected:
  ~IStationInformation() = default;
};

// One entry of a channel's playbill; times in seconds as the server sends
// them. An end of 0xFFFFFFFF means the program has no announced end.
struct IProgramItem : IQKUnknown {
  QK_INTERFACE(IProgramItem)

  virtual HRESULT GetTitle(const wchar_t** out) = 0;
  virtual HRESULT GetStart(uint32_t* out) = 0;
  // The end, or the start when the end is open.
  virtual HRESULT GetEnd(uint32_t* out) = 0;
  // End minus start; 0 when the end is open or lies before the start.
  virtual HRESULT GetLength(uint32_t* out) = 0;

 protected:
  ~IProgramItem() = default;
};

// One product record of the universal information; transported, not read.
struct IProductInfo : IQKUnknown {
  QK_INTERFACE(IProductInfo)

  virtual HRESULT GetValue1(uint32_t* out) = 0;
  virtual HRESULT GetValue2(uint32_t* out) = 0;
  virtual HRESULT GetDictionary1(IStringDictionary** out) = 0;
  virtual HRESULT GetDictionary2(IStringDictionary** out) = 0;

 protected:
  ~IProductInfo() = default;
};

// The caller's credentials: name, four values and a byte buffer, sent in
// the header of every request of the entity that holds them.
struct IPermissionData : IQKUnknown {
  QK_INTERFACE(IPermissionData)

  virtual HRESULT SetName(const wchar_t* name) = 0;
  virtual HRESULT GetName(const wchar_t** out) = 0;
  // Four uint32 values.
  virtual HRESULT SetValues(const uint32_t* values) = 0;
  virtual HRESULT GetValues(uint32_t* out) = 0;
  // The buffer itself is kept (a reference held; null clears).
  virtual HRESULT SetBuffer(IBuffer* buffer) = 0;
  virtual HRESULT GetBuffer(IBuffer** out) = 0;
  // A new object with the name and values copied and the same buffer.
  virtual HRESULT Clone(IPermissionData** out) = 0;

 protected:
  ~IPermissionData() = default;
};
