// IMappedModeEndPoints (inside -> outside translation) and
// IModeEndPointFilter (masked rules that classify end points).
#pragma once

#include "shared/endpoint.h"
#include "shared/qkunknown.h"

struct IXmlElementX;

struct IMappedModeEndPoints : IQKUnknown {
  QK_INTERFACE(IMappedModeEndPoints)

  // The first entry whose inside matches `in` (a 0 field matches anything)
  // gives `out`: its outside with each 0 field taken from `in`. E_FAIL when
  // no entry matches.
  virtual HRESULT Map(const ModeEndPoint* in, ModeEndPoint* out) = 0;
  // Appends an entry per child element "MappedModeEndPoint" (attributes
  // "InsideModeEndPoint" and "OutsideModeEndPoint", names resolved).
  virtual HRESULT Load(IXmlElementX* element) = 0;
  virtual HRESULT Add(const ModeEndPoint* inside, const ModeEndPoint* outside) = 0;
  virtual HRESULT Clear() = 0;

 protected:
  ~IMappedModeEndPoints() = default;
};

struct IModeEndPointFilter : IQKUnknown {
  QK_INTERFACE(IModeEndPointFilter)

  virtual HRESULT Check(const ModeEndPoint* ep, bool* filtered) = 0;
  // Adds a rule per child element "ModeEndPointRule" (attributes "mep",
  // "mask", "FilterFlag", "PriorFlag").
  virtual HRESULT Load(IXmlElementX* element) = 0;
  virtual HRESULT AddRule(const ModeEndPoint* mep, const ModeEndPoint* mask, bool filterFlag, bool priorFlag) = 0;
  virtual HRESULT Clear() = 0;

 protected:
  ~IModeEndPointFilter() = default;
};
