// The automation subset at the boundary of the controls: VARIANT with the
// types the controls pass (integers, double, BOOL, BSTR and references to
// them), the argument block of a dispatch call and its result codes.
//
// Arguments in DISPPARAMS run from the last to the first, as on Windows:
// rgvarg[cArgs - 1] is the first argument.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/win32/types.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DISPID = LONG;
using SCODE = LONG;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    int16_t iVal;
    LONG lVal;
    ULONG ulVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    int16_t* piVal;
    LONG* plVal;
    ULONG* pulVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
  };
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Kinds of a dispatch call.
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
// A call made on a thread other than the object's own.
constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010Eu);

// Sets vt to VT_EMPTY.
ZEP_COM_API void VariantInit(VARIANTARG* v);
// Frees what the value owns (a BSTR; references own nothing) and empties it.
// DISP_E_BADVARTYPE, value unchanged, for a type outside the subset.
ZEP_COM_API HRESULT VariantClear(VARIANTARG* v);
// Clears `dest`, then copies `src` into it (a BSTR is duplicated, a
// reference copied as a reference). E_OUTOFMEMORY leaves `dest` empty.
ZEP_COM_API HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Converts `src` (a reference is followed) to `vt` into `dest`, which is
// cleared first; `dest` may be `src`. Served: between VT_I2, VT_I4, VT_UI4,
// VT_R8 and VT_BOOL (non-zero is VARIANT_TRUE; a double is rounded half to
// even; DISP_E_OVERFLOW when out of range), BSTR to BSTR, and the empty
// value to any of those (0, FALSE, ""). Anything else: DISP_E_TYPEMISMATCH.
// `flags` is not used.
ZEP_COM_API HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD flags, VARTYPE vt);
