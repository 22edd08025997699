// CCommEventRelay: the event sink the communication factory gives the
// transport in place of the caller's, so that every connection carries the
// caller's context object (IComm::SetContext) before the caller's own
// OnAttached runs.
#pragma once

#include "shared/icomm.h"
#include "shared/qkptr.h"

class CCommEventRelay : public ICommEvent {
 public:
  QK_CLASS(CCommEventRelay)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // The context first (its failure is returned, and the transport then
  // closes the connection), then the caller's OnAttached when it gave a
  // sink (a negative result is returned).
  HRESULT OnAttached(IComm* comm) override;
  // The caller's OnDetached when it gave a sink (a negative result is
  // returned).
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

 protected:
  // Either may be null; references are held on both.
  CCommEventRelay(ICommEvent* events, IQKUnknown* context) : m_events(events), m_context(context) {}
  virtual ~CCommEventRelay() = default;

 private:
  const CQKPtr<ICommEvent> m_events;
  const CQKPtr<IQKUnknown> m_context;
};

// A relay over `events` and `context` with one reference for the caller.
HRESULT CreateCommEventRelay(ICommEvent* events, IQKUnknown* context, ICommEvent** out);
