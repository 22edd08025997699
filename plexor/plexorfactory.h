// The creatable classes of the module: CCommonProxy, CCommonStub and
// CSyncAccessCasing.
#pragma once

#include "shared/qkunknown.h"

// Makes the class from its pool, asks it for `iid` and drops the creation
// reference. Unknown class: E_UNEXPECTED; unknown interface: E_NOINTERFACE
// and no object; null arguments: E_INVALIDARG.
HRESULT CreatePlexorInstance(const QKCLSID* clsid, const QKIID* iid, void** out);
