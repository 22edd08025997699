/*
 * Implements two rule tables over the mode, address and port of an endpoint: one rewrites an
 * endpoint, the other decides whether it is filtered. Both load their rules through
 * ForEachNamedChild, which hands the attributes of each matching child to a callback. Loading
 * appends to the rules already held, so replacing them takes a Clear first.
 */
#include "tessory/endpointobjects.h"

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "shared/ixmlelementx.h"
#include "shared/pooled.h"

namespace {

// Calls `each(attributes)` for every child of `element` named `name`, in
// document order; stops at the first failing access and returns it.
template <class Each>
HRESULT ForEachNamedChild(IXmlElementX* element, const wchar_t* name, Each each) {
  if (element == nullptr) return E_INVALIDARG;
  int32_t count = 0;
  HRESULT hr = element->GetChildCount(&count);
  if (FAILED(hr)) return hr;
  for (int32_t i = 0; i < count; ++i) {
    CQKPtr<IXmlElementX> child;
    // Children handled before a failure have already reached `each` and are not rolled back, so a
    // failed Load can leave part of its rules in place.
    if (FAILED(hr = element->GetChild(i, child.Put()))) return hr;
    bool named = false;
    if (FAILED(hr = child->IsName(name, &named))) return hr;
    if (!named) continue;
    CQKPtr<IStringDictionary> attrs;
    if (FAILED(hr = child->GetAttributes(attrs.Put()))) return hr;
    each(attrs.Get());
  }
  return S_OK;
}

// Zero in the pattern is a wildcard, so an entry cannot ask for a field that is exactly zero.
bool FieldMatches(uint32_t pattern, uint32_t value) { return pattern == 0 || pattern == value; }

}  // namespace

// --- CMappedModeEndPoints ---------------------------------------------------

HRESULT CMappedModeEndPoints::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMappedModeEndPoints>(this, iid, out);
}

HRESULT CMappedModeEndPoints::Map(const ModeEndPoint* in, ModeEndPoint* out) {
  if (in == nullptr || out == nullptr) return E_INVALIDARG;
  // Entries are tried in the order they were added and the first match wins, so a specific entry
  // has to come before a broader one.
  for (const auto& [inside, outside] : m_entries) {
    if (FieldMatches(inside.mode, in->mode) && FieldMatches(inside.address, in->address) &&
        FieldMatches(inside.port, in->port)) {
      // A zero outside field keeps the incoming value: with inside port 80 and outside port 8080,
      // all else zero, only the port changes. The result is complete before it is stored, so `in`
      // and `out` may be the same object.
      const ModeEndPoint mapped{outside.mode ? outside.mode : in->mode,
                                outside.address ? outside.address : in->address,
                                static_cast<uint16_t>(outside.port ? outside.port : in->port)};
      *out = mapped;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CMappedModeEndPoints::Load(IXmlElementX* element) {
  return ForEachNamedChild(element, L"MappedModeEndPoint", [this](IStringDictionary* attrs) {
    m_entries.emplace_back(ParseModeEndPoint(attrs->Get(L"InsideModeEndPoint"), true),
                           ParseModeEndPoint(attrs->Get(L"OutsideModeEndPoint"), true));
  });
}

HRESULT CMappedModeEndPoints::Add(const ModeEndPoint* inside, const ModeEndPoint* outside) {
  if (inside == nullptr || outside == nullptr) return E_INVALIDARG;
  m_entries.emplace_back(*inside, *outside);
  return S_OK;
}

HRESULT CMappedModeEndPoints::Clear() {
  m_entries.clear();
  return S_OK;
}

// --- CModeEndPointFilter ----------------------------------------------------

HRESULT CModeEndPointFilter::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IModeEndPointFilter>(this, iid, out);
}

bool CModeEndPointFilter::AnyMatches(const std::vector<Rule>& rules, const ModeEndPoint& ep) {
  for (const Rule& r : rules) {
    // Rule values were masked when added, so only the endpoint is masked here. With address mask
    // 0xFFFFFF00 and rule address 0x0A000005, the stored value is 0x0A000000 and 0x0A0000C8
    // matches. A zero mask field compares 0 with 0 and so accepts anything.
    if ((ep.mode & r.mask.mode) == r.masked.mode && (ep.address & r.mask.address) == r.masked.address &&
        (ep.port & r.mask.port) == r.masked.port)
      return true;
  }
  return false;
}

HRESULT CModeEndPointFilter::Check(const ModeEndPoint* ep, bool* filtered) {
  if (ep == nullptr || filtered == nullptr) return E_INVALIDARG;
  // A match in m_priorFilter settles the answer. Otherwise the endpoint is filtered only if the
  // other two lists both hold rules and neither list matches it.
  if (AnyMatches(m_priorFilter, *ep)) {
    *filtered = true;
  } else {
    *filtered = !m_priorPass.empty() && !AnyMatches(m_priorPass, *ep) && !m_plain.empty() &&
                !AnyMatches(m_plain, *ep);
  }
  return S_OK;
}

HRESULT CModeEndPointFilter::Load(IXmlElementX* element) {
  return ForEachNamedChild(element, L"ModeEndPointRule", [this](IStringDictionary* attrs) {
    const ModeEndPoint mep = ParseModeEndPoint(attrs->Get(L"mep"), true);
    const ModeEndPoint mask = ParseModeEndPoint(attrs->Get(L"mask"), true);
    // The two flags default in opposite ways: any text but "false" leaves filterFlag true, and any
    // text but "true" leaves priorFlag false.
    const bool filterFlag = !platform::EqualsFoldAZ(attrs->Get(L"FilterFlag"), L"false");
    const bool priorFlag = platform::EqualsFoldAZ(attrs->Get(L"PriorFlag"), L"true");
    // The result can be ignored because AddRule fails only for null pointers, and both point to
    // locals.
    AddRule(&mep, &mask, filterFlag, priorFlag);
  });
}

HRESULT CModeEndPointFilter::AddRule(const ModeEndPoint* mep, const ModeEndPoint* mask, bool filterFlag,
                                     bool priorFlag) {
  if (mep == nullptr || mask == nullptr) return E_INVALIDARG;
  // Bits outside the mask are dropped here once, which AnyMatches depends on.
  const Rule rule{{mep->mode & mask->mode, mep->address & mask->address, static_cast<uint16_t>(mep->port & mask->port)},
                  *mask};
  // Without priorFlag the rule goes to m_plain whatever filterFlag says.
  if (!priorFlag)
    m_plain.push_back(rule);
  else if (filterFlag)
    m_priorFilter.push_back(rule);
  else
    m_priorPass.push_back(rule);
  return S_OK;
}

HRESULT CModeEndPointFilter::Clear() {
  m_priorFilter.clear();
  m_priorPass.clear();
  m_plain.clear();
  return S_OK;
}

HRESULT CreateMappedModeEndPoints(IMappedModeEndPoints** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CMappedModeEndPoints>().Detach();
  return S_OK;
}

HRESULT CreateModeEndPointFilter(IModeEndPointFilter** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CModeEndPointFilter>().Detach();
  return S_OK;
}
