// A sample manager for tests that refuses everything (E_NOTIMPL); a fake
// overrides the few calls its test makes.
#pragma once

#include <cstdint>

#include "shared/isamplemanager.h"
#include "shared/qkptr.h"

namespace testfakes {

// Answers the sample-manager calls with a fixed failure code, without reading arguments, writing
// outputs or keeping state, so call order does not matter. QueryInterface alone does real work. No
// method calls another, so overriding one leaves its relatives refusing.
class CRefusingSampleManager : public ISampleManager {
 public:
  // A subclass that adds a second interface must override this and name both to the helper.
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleManager>(this, iid, out);
  }
  HRESULT SetExpiry(uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT SetWindow(uint32_t, uint32_t) override { return E_NOTIMPL; }
  // Both outputs keep what the caller had in them, so the result must be checked before they are
  // read.
  HRESULT GetWindow(uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT Restart(uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetCurrentHeader(IMediaHeader**) override { return E_NOTIMPL; }
  HRESULT GetCurrentPackages(IObjectList**) override { return E_NOTIMPL; }
  HRESULT Advance() override { return E_NOTIMPL; }
  HRESULT SetOccupyLead(uint32_t) override { return E_NOTIMPL; }
  HRESULT GetOccupyLead(uint32_t*) override { return E_NOTIMPL; }
  HRESULT AddHeader(IMediaHeader*) override { return E_NOTIMPL; }
  HRESULT AddHeaders(IObjectList*) override { return E_NOTIMPL; }
  HRESULT GetHeader(uint32_t, IMediaHeader**) override { return E_NOTIMPL; }
  HRESULT GetUnreferencedHeaders(IObjectList**) override { return E_NOTIMPL; }
  HRESULT AddPackage(IMediaPackage*) override { return E_NOTIMPL; }
  // Does not fall back on AddPackage: a fake that takes single packages still refuses lists.
  HRESULT AddPackages(IObjectList*) override { return E_NOTIMPL; }
  // The out pointer is not nulled, unlike in CRefusingFront's getters, which succeed with null.
  HRESULT GetPackage(uint32_t, IMediaPackage**) override { return E_NOTIMPL; }
  HRESULT GetPackages(const IdRange*, IObjectList**) override { return E_NOTIMPL; }
  HRESULT FindPackage(uint32_t, bool, IMediaPackage**) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT CompareExistence(ISampleExistence*, int32_t*, int32_t*) override { return E_NOTIMPL; }
  HRESULT OccupyOne(ISampleExistence*, IOccupiedSamples**) override { return E_NOTIMPL; }
  HRESULT Occupy(ISampleExistence*, uint32_t, uint32_t, IOccupiedSamples**) override { return E_NOTIMPL; }
  HRESULT ReleaseHeader(uint32_t) override { return E_NOTIMPL; }
  HRESULT ReleasePackages(const IdRange*) override { return E_NOTIMPL; }
  // A fake that overrides Occupy or OccupyOne needs this too if its test expects giving samples
  // back to succeed.
  HRESULT ReleaseOccupied(IOccupiedSamples*) override { return E_NOTIMPL; }
  HRESULT GetMissingHeaders(IOccupiedSamples**) override { return E_NOTIMPL; }
  HRESULT GetExistence(ISampleExistence**) override { return E_NOTIMPL; }
  HRESULT GetRange(IdRange*) override { return E_NOTIMPL; }
  HRESULT GetPackageInfo(bool, uint32_t*, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetOccupiedCounts(bool, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
};

}  // namespace testfakes
