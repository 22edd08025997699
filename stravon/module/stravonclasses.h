// The classes the kernel module's CreateInstance makes: CStravonFactory,
// CPlayChannelAdv and CStravonParameters. Each is created with one
// reference, asked for the interface, and that creation reference is
// dropped, so an interface the object does not answer leaves nothing
// behind.
#pragma once

#include "shared/qkunknown.h"

// E_INVALIDARG for a null argument; E_NOINTERFACE for another class or an
// interface the object does not answer (*out unchanged); E_OUTOFMEMORY when
// the object's pool cannot grow.
HRESULT CreateStravonInstance(const QKCLSID* clsid, const QKIID* iid, void** out);
