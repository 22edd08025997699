// Filling diagnostic dumps: the creation of a dump dictionary for an
// IXDebugger and the adders that write one (key, value) pair each.
//
// The adders convert end points without name lookups, so a dump never waits
// for the resolver. An existing key is replaced. Each returns S_OK, or
// E_INVALIDARG for a null dictionary or key.
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "shared/istringdictionary.h"
#include "shared/ixdebugger.h"

// The body of IXDebugger::GetDebugInfo: a new empty dictionary filled by
// object->Dump. On success *out holds it with one reference; on failure it is
// released and Dump's result returned. A null object is E_UNEXPECTED, a null
// `out` E_INVALIDARG.
HRESULT CreateDebugDictionary(IXDebugger* object, IStringDictionary** out);

// key = the value's text.
HRESULT AddDebugText(IStringDictionary* dictionary, const wchar_t* key, const wchar_t* text);
HRESULT AddDebugNumber(IStringDictionary* dictionary, const wchar_t* key, int32_t number);
HRESULT AddDebugNumber(IStringDictionary* dictionary, const wchar_t* key, uint32_t number);
HRESULT AddDebugEndPoint(IStringDictionary* dictionary, const wchar_t* key, const IpEndPoint& endPoint);
HRESULT AddDebugModeEndPoint(IStringDictionary* dictionary, const wchar_t* key, const ModeEndPoint& endPoint);

// key = listKey + index in decimal + field (e.g. ".ep"; null or "" for none).
HRESULT AddDebugIndexedText(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                            const wchar_t* field, const wchar_t* text);
HRESULT AddDebugIndexedNumber(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                              const wchar_t* field, int32_t number);
HRESULT AddDebugIndexedNumber(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                              const wchar_t* field, uint32_t number);
HRESULT AddDebugIndexedEndPoint(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                                const wchar_t* field, const IpEndPoint& endPoint);

// key = listKey + index in decimal; value = the mode end point's text.
HRESULT AddDebugIndexed(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                        const ModeEndPoint& endPoint);
