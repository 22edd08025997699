// Export marker and the few basic Windows types the network layer adds to
// platform/win32/types.h. The layer is one process-wide shared library
// (libzepnet.so) built with hidden visibility; only what is marked here is
// exported.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

#define ZEPNET_API __attribute__((visibility("default")))

using CHAR = char;
using UCHAR = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using INT = int32_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using PVOID = void*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPINT = INT*;
using HANDLE = void*;

#ifndef MAKEWORD
#define MAKEWORD(lo, hi) (static_cast<WORD>((static_cast<BYTE>(lo)) | (static_cast<WORD>(static_cast<BYTE>(hi)) << 8)))
#define LOBYTE(w) (static_cast<BYTE>((w) & 0xFF))
#define HIBYTE(w) (static_cast<BYTE>(((w) >> 8) & 0xFF))
#endif

// The calling thread's last error, shared by every function of the layer
// (WSAGetLastError reads the same value, as on Windows).
ZEPNET_API DWORD GetLastError();
ZEPNET_API void SetLastError(DWORD error);
