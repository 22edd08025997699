/*
 * Forwards each creation call of the factory to the free function of the same name, which builds
 * the object and decides the result code. CreateObjectsDustbin is the exception and makes its
 * object here. TessoryCreateInstance is the way in: it checks the class id, makes a CTessory and
 * asks it for the interface wanted.
 */
#include "tessory/tessory.h"

#include "shared/pooled.h"
#include "tessory/configurationsettings.h"
#include "tessory/endpointobjects.h"
#include "tessory/ipblacklist.h"
#include "tessory/languagepackage.h"
#include "tessory/mediaheader.h"
#include "tessory/mediapackage.h"
#include "tessory/objectsdustbin.h"
#include "tessory/sampleexistence.h"
#include "tessory/samplemanager.h"
#include "tessory/stringdictionaryxlst.h"
#include "tessory/xmlelement.h"

HRESULT CTessory::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ITessory>(this, iid, out);
}

// The leading :: matters in all these forwarders: without it the name would find the member
// itself, which takes the same arguments, and the call would recurse without end.
HRESULT CTessory::CreateMediaHeader(uint32_t headerId, IQKUnknown* data, IMediaHeader** out) {
  return ::CreateMediaHeader(headerId, data, out);
}
HRESULT CTessory::CreateMediaPackage(uint32_t packageId, uint32_t headerId, uint32_t startTime, uint32_t endTime,
                                     IQKUnknown* data, IMediaPackage** out) {
  return ::CreateMediaPackage(packageId, headerId, startTime, endTime, data, out);
}
HRESULT CTessory::CreateSampleExistence(ISampleExistence** out) { return ::CreateSampleExistence(out); }
HRESULT CTessory::CreateSampleManager(ISampleManager** out) { return ::CreateSampleManager(out); }
HRESULT CTessory::CreateConfigurationSettings(IConfigurationSettings** out) {
  return ::CreateConfigurationSettings(out);
}
HRESULT CTessory::CreateXmlElement(IXmlElementX** out) { return ::CreateXmlElement(out); }
HRESULT CTessory::CreateObjectsDustbin(IObjectsDustbin** out) {
  // Checked here because no free function stands behind this method to do it. Detach then gives
  // the caller the reference held by the temporary pointer.
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CObjectsDustbin>().Detach();
  return S_OK;
}
HRESULT CTessory::CreateLanguagePackage(ILanguagePackage** out) { return ::CreateLanguagePackage(out); }
HRESULT CTessory::CreateStringDictionaryXlst(IStringDictionaryXlst** out) { return ::CreateStringDictionaryXlst(out); }
HRESULT CTessory::CreateModeEndPointFilter(IModeEndPointFilter** out) { return ::CreateModeEndPointFilter(out); }
HRESULT CTessory::CreateMappedModeEndPoints(IMappedModeEndPoints** out) {
  return ::CreateMappedModeEndPoints(out);
}
HRESULT CTessory::CreateIpBlacklist(IIpBlacklist** out) { return ::CreateIpBlacklist(out); }

HRESULT TessoryCreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  // All three are tested first, since the lines below dereference both ids.
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  // Refused before an object is made, so a wrong class id costs no allocation.
  if (!IsEqualQKCLSID(*clsid, CTessory::Clsid())) return E_UNEXPECTED;
  return CreatePooledAndQuery<CTessory>(*iid, out);
}
