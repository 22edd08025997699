// What a play channel does for the swarm, as it tells its channel server in
// heartbeats and service reports and as the tuning rules compute it.
#pragma once

#include <cstdint>

enum ServiceType : uint32_t {
  SERVICE_TYPE_BEOUT = 0,
  SERVICE_TYPE_CHARGING = 1,
  SERVICE_TYPE_SERVING = 2,
  SERVICE_TYPE_OVERLOADING = 3,
};
