// CMappedModeEndPoints and CModeEndPointFilter.
#pragma once

#include <utility>
#include <vector>

#include "shared/iendpoints.h"

// Translates endpoints through an ordered list in which the earliest matching entry applies.
class CMappedModeEndPoints : public IMappedModeEndPoints {
 public:
  QK_CLASS(CMappedModeEndPoints)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Map(const ModeEndPoint* in, ModeEndPoint* out) override;
  HRESULT Load(IXmlElementX* element) override;
  HRESULT Add(const ModeEndPoint* inside, const ModeEndPoint* outside) override;
  HRESULT Clear() override;

 private:
  // Zero fields are wildcards on the inside and mean "keep the incoming value" on the outside.
  std::vector<std::pair<ModeEndPoint, ModeEndPoint>> m_entries;  // inside, outside
};

class CModeEndPointFilter : public IModeEndPointFilter {
 public:
  QK_CLASS(CModeEndPointFilter)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Check(const ModeEndPoint* ep, bool* filtered) override;
  HRESULT Load(IXmlElementX* element) override;
  HRESULT AddRule(const ModeEndPoint* mep, const ModeEndPoint* mask, bool filterFlag, bool priorFlag) override;
  HRESULT Clear() override;

 private:
  // `masked` must hold no bits outside `mask`; a rule that broke this could never match.
  struct Rule {
    ModeEndPoint masked;
    ModeEndPoint mask;
  };
  static bool AnyMatches(const std::vector<Rule>& rules, const ModeEndPoint& ep);

  // AddRule puts a rule in exactly one of these three lists, and Check consults this one first.
  // Order within a list does not matter, since any match is enough.
  std::vector<Rule> m_priorFilter;
  std::vector<Rule> m_priorPass;
  std::vector<Rule> m_plain;
};

HRESULT CreateMappedModeEndPoints(IMappedModeEndPoints** out);
HRESULT CreateModeEndPointFilter(IModeEndPointFilter** out);
