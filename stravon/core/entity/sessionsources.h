// The session sources handed to getters: each keeps its station or channel
// core and registers as one of the core's users, so the core closes itself
// (ending its session) only once the entity object and every getter bound
// through the source have let it go.
#pragma once

#include "shared/qkptr.h"
#include "stravon/core/net/entitycore.h"
#include "stravon/query/isessionsource.h"

class CStationSessionSource : public IStationSessionSource {
 public:
  QK_CLASS(CStationSessionSource)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  // CStationCore::GetSession of the kept core; E_UNEXPECTED without one.
  HRESULT GetStationSession(CStationSession** out) override;

  // Keeps `core` and registers as its user; once.
  HRESULT Init(CStationCore* core);
  CStationCore* Core() const { return m_core.Get(); }

 protected:
  CStationSessionSource() = default;
  ~CStationSessionSource();

 private:
  CQKPtr<CStationCore> m_core;
};

class CChannelSessionSource : public IChannelSessionSource {
 public:
  QK_CLASS(CChannelSessionSource)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetChannelSession(CChannelSession** out) override;

  HRESULT Init(CChannelCore* core);
  CChannelCore* Core() const { return m_core.Get(); }

 protected:
  CChannelSessionSource() = default;
  ~CChannelSessionSource();

 private:
  CQKPtr<CChannelCore> m_core;
};

// A source bound to `core` (E_INVALIDARG for null).
HRESULT CreateStationSessionSource(CStationCore* core, CQKPtr<CStationSessionSource>* out);
HRESULT CreateChannelSessionSource(CChannelCore* core, CQKPtr<CChannelSessionSource>* out);
