// Interfaces of the utility module, in the order of their identities:
// IQKUnknown, IBuffer, IBufferBuilder, IStringCollection, IStringDictionary,
// IObjectList, IMediaHeader, IMediaPackage, ISampleExistence, IOccupiedSamples,
// ISampleManager, IXmlElementX, IConfigurationSettings, IObjectsDustbin,
// ILanguagePackage, IStringDictionaryXlst, IModeEndPointFilter,
// IMappedModeEndPoints, IIpBlacklist, ITessory; class CTessory.
//
// Each interface is declared in a header of its own as it is built; the
// factory below only needs their names.
#pragma once

#include "shared/qkunknown.h"

struct IBuffer;
struct IBufferBuilder;
struct IStringCollection;
struct IStringDictionary;
struct IObjectList;
struct IMediaHeader;
struct IMediaPackage;
struct ISampleExistence;
struct IOccupiedSamples;
struct ISampleManager;
struct IXmlElementX;
struct IConfigurationSettings;
struct IObjectsDustbin;
struct ILanguagePackage;
struct IStringDictionaryXlst;
struct IModeEndPointFilter;
struct IMappedModeEndPoints;
struct IIpBlacklist;

// The utility module's factory. Every operation creates one new object and
// writes it to `out` with its single reference (the caller owns it). A null
// `out` is refused with E_INVALIDARG. A pool that cannot grow throws
// CBadAllocation ("bad allocation").
struct ITessory : IQKUnknown {
  QK_INTERFACE(ITessory)

  virtual HRESULT CreateMediaHeader(uint32_t headerId, IQKUnknown* data, IMediaHeader** out) = 0;
  virtual HRESULT CreateMediaPackage(uint32_t packageId, uint32_t headerId, uint32_t startTime, uint32_t endTime,
                                     IQKUnknown* data, IMediaPackage** out) = 0;
  virtual HRESULT CreateSampleExistence(ISampleExistence** out) = 0;
  virtual HRESULT CreateSampleManager(ISampleManager** out) = 0;
  virtual HRESULT CreateConfigurationSettings(IConfigurationSettings** out) = 0;
  virtual HRESULT CreateXmlElement(IXmlElementX** out) = 0;
  virtual HRESULT CreateObjectsDustbin(IObjectsDustbin** out) = 0;
  virtual HRESULT CreateLanguagePackage(ILanguagePackage** out) = 0;
  virtual HRESULT CreateStringDictionaryXlst(IStringDictionaryXlst** out) = 0;
  virtual HRESULT CreateModeEndPointFilter(IModeEndPointFilter** out) = 0;
  virtual HRESULT CreateMappedModeEndPoints(IMappedModeEndPoints** out) = 0;
  virtual HRESULT CreateIpBlacklist(IIpBlacklist** out) = 0;

 protected:
  ~ITessory() = default;
};

// Identity strings of the utility module's header, in header order.
inline constexpr const char* kTessoryIdentities[] = {
    "IQKUnknown!QKIID",           "IBuffer!QKIID",           "IBufferBuilder!QKIID",
    "IStringCollection!QKIID",    "IStringDictionary!QKIID", "IObjectList!QKIID",
    "IMediaHeader!QKIID",         "IMediaPackage!QKIID",     "ISampleExistence!QKIID",
    "IOccupiedSamples!QKIID",     "ISampleManager!QKIID",    "IXmlElementX!QKIID",
    "IConfigurationSettings!QKIID", "IObjectsDustbin!QKIID", "ILanguagePackage!QKIID",
    "IStringDictionaryXlst!QKIID", "IModeEndPointFilter!QKIID", "IMappedModeEndPoints!QKIID",
    "IIpBlacklist!QKIID",         "ITessory!QKIID",          "CTessory!QKCLSID",
};
