/*
 * Counts each source as one user of a station or channel core for as long as the source lives. A
 * source is created, bound to its core once, and only then handed out; its destructor gives the
 * count back. Sessions come from the core's GetSession, so sources over one core share its
 * session.
 */
#include "stravon/core/entity/sessionsources.h"

#include "shared/pooled.h"
#include "stravon/core/entity/entitysessions.h"

namespace {

template <class Core>
HRESULT KeepUser(CQKPtr<Core>& member, Core* core) {
  if (core == nullptr) return E_INVALIDARG;
  // Replacing a kept core would leave the first one's user count without its matching release.
  if (member) return E_UNEXPECTED;
  member = CQKPtr<Core>(core);
  core->AddUser();
  return S_OK;
}

template <class Source, class Core>
HRESULT MakeSource(Core* core, CQKPtr<Source>* out) {
  if (out == nullptr) return E_POINTER;
  if (core == nullptr) return E_INVALIDARG;
  CQKPtr<Source> source = CreatePooled<Source>();
  // A source whose Init fails has no core, so its destructor leaves the user count alone.
  const HRESULT hr = source->Init(core);
  if (FAILED(hr)) return hr;
  *out = source;
  return S_OK;
}

}  // namespace

CStationSessionSource::~CStationSessionSource() {
  // Members are destroyed after this body, so m_core still holds the core while ReleaseUser runs
  // and possibly closes it.
  if (m_core) m_core->ReleaseUser();
}

HRESULT CStationSessionSource::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStationSessionSource>(this, iid, out);
}

HRESULT CStationSessionSource::GetStationSession(CStationSession** out) {
  if (out == nullptr) return E_POINTER;
  if (!m_core) return E_UNEXPECTED;
  return m_core->GetSession(out);
}

HRESULT CStationSessionSource::Init(CStationCore* core) { return KeepUser(m_core, core); }

CChannelSessionSource::~CChannelSessionSource() {
  if (m_core) m_core->ReleaseUser();
}

HRESULT CChannelSessionSource::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IChannelSessionSource>(this, iid, out);
}

HRESULT CChannelSessionSource::GetChannelSession(CChannelSession** out) {
  if (out == nullptr) return E_POINTER;
  if (!m_core) return E_UNEXPECTED;
  return m_core->GetSession(out);
}

HRESULT CChannelSessionSource::Init(CChannelCore* core) { return KeepUser(m_core, core); }

HRESULT CreateStationSessionSource(CStationCore* core, CQKPtr<CStationSessionSource>* out) {
  return MakeSource<CStationSessionSource>(core, out);
}

HRESULT CreateChannelSessionSource(CChannelCore* core, CQKPtr<CChannelSessionSource>* out) {
  return MakeSource<CChannelSessionSource>(core, out);
}
