// Basic types of the COM and storage interfaces: identities, 64-bit integers
// in their Windows shapes, file times and task-memory strings.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

#ifndef ZEP_COM_API
#if defined(__GNUC__)
#define ZEP_COM_API __attribute__((visibility("default")))
#else
#define ZEP_COM_API
#endif
#endif

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

using QWORD = uint64_t;
using SIZE_T = size_t;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// A signed and an unsigned 64-bit value with their two 32-bit halves.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
