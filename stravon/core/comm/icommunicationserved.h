// ICommunicationServed: what the sample fetch tells the communication
// manager about a party besides handing its connection around: that it
// delivered samples. An interface of its own, asked for with QueryInterface
// on the manager; a manager without it is simply not told.
#pragma once

#include "shared/icomm.h"

struct ICommunicationServed : IQKUnknown {
  QK_INTERFACE(ICommunicationServed)

  // The party on `comm` has just delivered samples to this node. S_OK, or
  // S_FALSE when the manager does not hold the connection.
  virtual HRESULT NoteServed(IComm* comm) = 0;

 protected:
  ~ICommunicationServed() = default;
};
