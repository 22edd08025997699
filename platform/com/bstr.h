// OLE automation strings (BSTR): a length-prefixed, NUL-terminated wide
// string. The length prefix (uint32, in bytes) sits just before the first
// character. Interfaces hand such strings out; the receiver frees them with
// SysFreeString, whichever module allocated them.
#pragma once

#include "platform/win32/types.h"

#if defined(__GNUC__)
#define ZEP_COM_API __attribute__((visibility("default")))
#else
#define ZEP_COM_API
#endif

using OLECHAR = wchar_t;
using BSTR = OLECHAR*;

// A copy of the NUL-terminated `text`; a null `text` gives an empty string.
// Null when memory runs out.
ZEP_COM_API BSTR SysAllocString(const OLECHAR* text);
// A string of `length` characters copied from `text` (left zero-filled when
// `text` is null), plus the terminating NUL. Null when memory runs out or the
// length cannot be represented.
ZEP_COM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a string from the functions above; null is ignored.
ZEP_COM_API void SysFreeString(BSTR text);
// Length in characters (0 for null).
ZEP_COM_API UINT SysStringLen(BSTR text);
// Length in bytes (0 for null).
ZEP_COM_API UINT SysStringByteLen(BSTR text);
