// A module without CreateInstance.
#include "shared/module.h"

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) { return S_OK; }
