// What a getter needs from its entity that the entity cores do not offer
// themselves yet: the entity's server session, made on first use. The
// channel and station cores (or the entity objects that own them) provide
// it; a getter keeps its provider for as long as it keeps the core.
#pragma once

#include "shared/qkunknown.h"
#include "stravon/core/session/serversession.h"

struct IChannelSessionSource : IQKUnknown {
  QK_INTERFACE(IChannelSessionSource)

  // The channel core's channel session with a reference added.
  virtual HRESULT GetChannelSession(CChannelSession** out) = 0;

 protected:
  ~IChannelSessionSource() = default;
};

struct IStationSessionSource : IQKUnknown {
  QK_INTERFACE(IStationSessionSource)

  // The station core's station session with a reference added.
  virtual HRESULT GetStationSession(CStationSession** out) = 0;

 protected:
  ~IStationSessionSource() = default;
};

// The getter kinds: which core, session and provider a getter is bound to.
struct ChannelGetterKind {
  using Core = CChannelCore;
  using Session = CChannelSession;
  using Source = IChannelSessionSource;
  static HRESULT GetSession(Source* source, CQKPtr<Session>* out) {
    return source->GetChannelSession(out->Put());
  }
  static HRESULT AttachTask(CNetTask* task, Core* core, IComm* comm) { return task->AttachChannel(core, comm); }
};

struct StationGetterKind {
  using Core = CStationCore;
  using Session = CStationSession;
  using Source = IStationSessionSource;
  static HRESULT GetSession(Source* source, CQKPtr<Session>* out) {
    return source->GetStationSession(out->Put());
  }
  static HRESULT AttachTask(CNetTask* task, Core* core, IComm* comm) { return task->AttachStation(core, comm); }
};
