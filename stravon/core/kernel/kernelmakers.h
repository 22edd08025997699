// The kernel's makers over the factory module's front: sample sink managers,
// sample streams set up with the tuning flags, request-tracking connections
// for entity cores and sample managers set up with the tuning spans. Each
// answers E_UNEXPECTED while the kernel holds no front, and every failure
// releases what was made and leaves *out null.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/isamplemanager.h"
#include "shared/isamplesink.h"
#include "shared/isamplestream.h"

class CEntityCore;

HRESULT CreateSampleSinkManager(ISampleSinkManager** out);

// A stream with the super-supply and carry-package flags of the tuning
// values, delivering to `manager`'s own fan-out sink.
HRESULT CreateSampleStream(ISampleSinkManager* manager, ISampleStream** out);

// A connection of `connectionType` to `target` through the communication
// center of `entityCore`'s global core (no events, no context, versions 1
// and 1). E_UNEXPECTED too when the entity has no global core or the global
// core no center.
HRESULT CreateCommunication(CEntityCore* entityCore, int32_t connectionType, const IpEndPoint& target,
                            IComm** out);

// A sample manager with the header and package expiry of the tuning values
// and a window of `windowSize` in blocks of `blockSize`.
HRESULT CreateSampleManager(uint32_t blockSize, uint32_t windowSize, ISampleManager** out);
