// VARIANT values: clearing, copying and the conversions the dispatch layer of
// the controls needs.
#include <cmath>

#include "platform/com/oleauto.h"

namespace {

bool IsServedScalar(VARTYPE vt) { return vt == VT_I2 || vt == VT_I4 || vt == VT_UI4 || vt == VT_R8 || vt == VT_BOOL; }

// A plain type must match a served tag exactly. A reference may add VT_BYREF alone: 0x4003 (VT_I4
// by reference) passes, 0x6003 fails on the extra 0x2000 bit, and 0x4000 fails because an empty
// value cannot be referenced.
bool IsServedType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_BYREF) return (vt & ~(VT_BYREF | VT_TYPEMASK)) == 0 && (IsServedScalar(base) || base == VT_BSTR);
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR || vt == VT_BSTR || IsServedScalar(vt);
}

// The value of a scalar (a reference followed) as a double; false for other
// types.
bool ScalarOf(const VARIANT& v, double* out) {
  const bool ref = (v.vt & VT_BYREF) != 0;
  // One test covers every reference type, because all pointer members share the same storage in
  // the union.
  if (ref && v.plVal == nullptr) return false;
  switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY:
      if (ref) return false;
      *out = 0;
      return true;
    case VT_I2:
      *out = ref ? *v.piVal : v.iVal;
      return true;
    case VT_I4:
      *out = ref ? *v.plVal : v.lVal;
      return true;
    case VT_UI4:
      *out = ref ? *v.pulVal : v.ulVal;
      return true;
    case VT_R8:
      *out = ref ? *v.pdblVal : v.dblVal;
      return true;
    case VT_BOOL:
      *out = (ref ? *v.pboolVal : v.boolVal) ? -1 : 0;
      return true;
    // Text, VT_NULL and VT_ERROR end here, which VariantChangeType reports as a type mismatch.
    default:
      return false;
  }
}

// Every 16-bit and 32-bit integer fits a double exactly, so using double as the common form loses
// nothing. The tag is written last: on overflow `out` keeps its old one.
HRESULT ToScalar(double value, VARTYPE vt, VARIANT* out) {
  if (vt == VT_R8) {
    out->dblVal = value;
  } else if (vt == VT_BOOL) {
    out->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    if (std::isnan(value)) return DISP_E_OVERFLOW;
    // Rounding comes before the range check, so for VT_I2 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and overflows.
    const double r = std::nearbyint(value);  // the default mode: half to even
    double lo = 0, hi = 0;
    if (vt == VT_I2) lo = -32768.0, hi = 32767.0;
    if (vt == VT_I4) lo = -2147483648.0, hi = 2147483647.0;
    if (vt == VT_UI4) lo = 0.0, hi = 4294967295.0;
    if (!(r >= lo && r <= hi)) return DISP_E_OVERFLOW;
    if (vt == VT_I2) out->iVal = static_cast<int16_t>(r);
    if (vt == VT_I4) out->lVal = static_cast<LONG>(r);
    if (vt == VT_UI4) out->ulVal = static_cast<ULONG>(r);
  }
  out->vt = vt;
  return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* v) {
  if (v) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!IsServedType(v->vt)) return DISP_E_BADVARTYPE;
  // A BSTR reference has a different tag and is not freed here; its string belongs to whoever owns
  // the variable.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Must precede the clear, which would otherwise free the very text about to be copied.
  if (dest == src) return S_OK;
  if (!IsServedType(src->vt)) return DISP_E_BADVARTYPE;
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) return hr;
  if (src->vt == VT_BSTR) {
    BSTR copy = nullptr;
    // A null BSTR is copied as null, whereas VariantChangeType turns it into an allocated empty
    // string.
    if (src->bstrVal) {
      copy = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy) return E_OUTOFMEMORY;
    }
    dest->vt = VT_BSTR;
    dest->bstrVal = copy;
    return S_OK;
  }
  *dest = *src;
  return S_OK;
}

// Builds the result in a local value and touches `dest` last, so a failed conversion leaves it
// unchanged and an in-place one can still read its source.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, WORD, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!IsServedType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT out;
  VariantInit(&out);
  const VARTYPE from = src->vt & ~VT_BYREF;
  const bool ref = (src->vt & VT_BYREF) != 0;
  if (vt == VT_BSTR) {
    if (from == VT_BSTR && ref && src->pbstrVal == nullptr) return E_INVALIDARG;
    const BSTR text = from == VT_BSTR ? (ref ? *src->pbstrVal : src->bstrVal) : nullptr;
    // Apart from text, just the plain empty value converts to BSTR; its null `text` with length 0
    // yields "".
    if (from != VT_BSTR && !(from == VT_EMPTY && !ref)) return DISP_E_TYPEMISMATCH;
    BSTR copy = SysAllocStringLen(text, text ? SysStringLen(text) : 0);
    if (!copy) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = copy;
  } else if (IsServedScalar(vt)) {
    double value = 0;
    if (!ScalarOf(*src, &value)) return DISP_E_TYPEMISMATCH;
    const HRESULT hr = ToScalar(value, vt, &out);
    if (FAILED(hr)) return hr;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  // `dest` may be `src`: it is cleared only once the new value exists.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // `dest` holds a type that cannot be cleared, so the new value is dropped here; a converted
    // string would leak otherwise.
    VariantClear(&out);
    return hr;
  }
  *dest = out;
  return S_OK;
}
