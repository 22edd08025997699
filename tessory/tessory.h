// CTessory: the utility module's stateless factory.
#pragma once

#include "shared/itessory.h"

// Has no data members, so calls do not affect one another and may come in any order. Each method
// returns its new object through the last parameter and its outcome as the HRESULT.
class CTessory : public ITessory {
 public:
  QK_CLASS(CTessory)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT CreateMediaHeader(uint32_t headerId, IQKUnknown* data, IMediaHeader** out) override;
  HRESULT CreateMediaPackage(uint32_t packageId, uint32_t headerId, uint32_t startTime, uint32_t endTime,
                             IQKUnknown* data, IMediaPackage** out) override;
  HRESULT CreateSampleExistence(ISampleExistence** out) override;
  HRESULT CreateSampleManager(ISampleManager** out) override;
  HRESULT CreateConfigurationSettings(IConfigurationSettings** out) override;
  HRESULT CreateXmlElement(IXmlElementX** out) override;
  HRESULT CreateObjectsDustbin(IObjectsDustbin** out) override;
  HRESULT CreateLanguagePackage(ILanguagePackage** out) override;
  // The new object has no rules yet: call SetPath if needed and then Load, because Transform knows
  // no output id before that and fails with E_UNEXPECTED.
  HRESULT CreateStringDictionaryXlst(IStringDictionaryXlst** out) override;
  HRESULT CreateModeEndPointFilter(IModeEndPointFilter** out) override;
  HRESULT CreateMappedModeEndPoints(IMappedModeEndPoints** out) override;
  HRESULT CreateIpBlacklist(IIpBlacklist** out) override;
};

// The module's CreateInstance: only CTessory is made.
HRESULT TessoryCreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out);
