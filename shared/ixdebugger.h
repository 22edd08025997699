// IXDebugger: a diagnostic dump of an object's current state as (key, value)
// text pairs in a string dictionary. The system keeps no log; a host reads
// these dumps instead.
//
// Keys are dotted: the component, a point, the item ("SampleManager.LastPackageID").
// A list entry appends its index in decimal and, for records, a point and the
// field ("CommunicationManager.Using2.ep"). Values are texts: decimal numbers,
// end-point texts or words. Dumps never hold secrets and never wait for name
// lookups.
#pragma once

#include "shared/istringdictionary.h"

struct IXDebugger : IQKUnknown {
  QK_INTERFACE(IXDebugger)

  // A new dictionary filled by Dump, handed out with one reference. On a
  // failing Dump the dictionary is released and the failure returned.
  virtual HRESULT GetDebugInfo(IStringDictionary** out) = 0;
  // Adds this object's keys to `dictionary` (an existing key is replaced).
  virtual HRESULT Dump(IStringDictionary* dictionary) = 0;

 protected:
  ~IXDebugger() = default;
};
