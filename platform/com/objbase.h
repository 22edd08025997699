// COM library services: task memory shared by every module, per-thread COM
// initialisation, and the current time as a file time.
#pragma once

#include "platform/com/wtypes.h"

// Thread models of CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// The thread was initialised before with the other thread model.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

// Task memory: a block one module allocates, another may free. Null when
// memory runs out; CoTaskMemFree ignores null.
ZEP_COM_API void* CoTaskMemAlloc(SIZE_T size);
ZEP_COM_API void* CoTaskMemRealloc(void* block, SIZE_T size);
ZEP_COM_API void CoTaskMemFree(void* block);

// Per-thread initialisation, counted: the first call on a thread gives S_OK,
// each further one S_FALSE (RPC_E_CHANGED_MODE, not counted, when it asks for
// the other thread model); every successful call is matched by CoUninitialize.
ZEP_COM_API HRESULT CoInitializeEx(void* reserved, DWORD coInit);
ZEP_COM_API HRESULT CoInitialize(void* reserved);
ZEP_COM_API void CoUninitialize();

// The current UTC time as a file time (100 ns since 1601-01-01).
ZEP_COM_API HRESULT CoFileTimeNow(FILETIME* now);
