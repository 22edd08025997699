// A module without Initialize: loading it counts as success.
#include "shared/module.h"

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID*, const QKIID*, void**) { return E_UNEXPECTED; }
