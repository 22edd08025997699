// IServiceReportOwner: what the service-report part needs of the play
// channel it reports for, beyond the cores it is attached to. The
// play-channel core is meant to implement it (its service type and server
// entries); until then a play channel hands the part an object of its own.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"
#include "stravon/core/comm/iserverentrymanager.h"

struct IServiceReportOwner : IQKUnknown {
  QK_INTERFACE(IServiceReportOwner)

  // The service type the channel could offer now (0 BeOut, 1 Charging,
  // 2 Serving, 3 Overloading), from its sample data and its communication
  // manager's free capacity.
  virtual uint32_t ComputeServiceType() = 0;
  // The service type last stored (the one the servers were last meant to
  // learn); 0 initially.
  virtual uint32_t GetServiceType() = 0;
  virtual void SetServiceType(uint32_t serviceType) = 0;
  // The channel's server entries (S_OK with null when none).
  virtual HRESULT GetServerEntryManager(IServerEntryManager** out) = 0;

 protected:
  ~IServiceReportOwner() = default;
};
