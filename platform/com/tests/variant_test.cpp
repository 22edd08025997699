/*
 * Checks who owns the text in a VARIANT and how values convert between types. Make builds a tagged
 * value, the test fills the matching union member, and the library call is judged by its result
 * code, the resulting tag and the payload. Values holding a BSTR are cleared at the end, since
 * nothing else frees them.
 */
#include <gtest/gtest.h>

#include "platform/com/oleauto.h"

namespace {

// Sets just the tag; the union stays uninitialised, so the caller must store the member that fits
// `vt` before anything reads it.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

TEST(Variant, CopyDuplicatesTextAndClearFreesIt) {
  VARIANT a = Make(VT_BSTR);
  a.bstrVal = SysAllocString(L"Hello");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(S_OK, VariantCopy(&b, &a));
  ASSERT_EQ(VT_BSTR, b.vt);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_STREQ(L"Hello", b.bstrVal);
  EXPECT_EQ(S_OK, VariantClear(&a));
  EXPECT_EQ(VT_EMPTY, a.vt);
  // Still readable after `a` was cleared, which shows that the copy has its own text.
  EXPECT_STREQ(L"Hello", b.bstrVal);
  EXPECT_EQ(S_OK, VariantClear(&b));
}

TEST(Variant, UnknownTypesAreRefused) {
  VARIANT v = Make(0x0D);  // an object pointer: outside the subset
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&v));
  // The refused clear must keep the tag, as the value may own something this code cannot free.
  EXPECT_EQ(0x0D, v.vt);
  VARIANT d;
  VariantInit(&d);
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantCopy(&d, &v));
  EXPECT_EQ(DISP_E_BADVARTYPE, VariantChangeType(&d, &v, 0, VT_I4));
  EXPECT_EQ(VT_EMPTY, d.vt);
}

// Inputs and expectations are held as doubles, which represent every value in the table exactly.
// TRUE is -1, so 7 becomes -1 as a BOOL, and the pair 2.5 to 2 and 3.5 to 4 tells half-to-even
// rounding from rounding up.
TEST(Variant, ChangeTypeTable) {
  struct Case {
    VARTYPE from;
    double value;
    VARTYPE to;
    HRESULT hr;
    double expect;
  } cases[] = {
      {VT_I4, 7, VT_BOOL, S_OK, -1},
      {VT_I4, 0, VT_BOOL, S_OK, 0},
      {VT_BOOL, -1, VT_I4, S_OK, -1},
      {VT_R8, 2.5, VT_I4, S_OK, 2},
      {VT_R8, 3.5, VT_I4, S_OK, 4},
      {VT_R8, 1e10, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_I4, -1, VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_I4, 40000, VT_I2, DISP_E_OVERFLOW, 0},
      {VT_I2, -5, VT_R8, S_OK, -5},
      {VT_EMPTY, 0, VT_I4, S_OK, 0},
      {VT_I4, 1, VT_BSTR, DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto& c : cases) {
    VARIANT s = Make(c.from);
    if (c.from == VT_I4) s.lVal = static_cast<LONG>(c.value);
    if (c.from == VT_I2) s.iVal = static_cast<int16_t>(c.value);
    if (c.from == VT_R8) s.dblVal = c.value;
    if (c.from == VT_BOOL) s.boolVal = c.value ? VARIANT_TRUE : VARIANT_FALSE;
    VARIANT d;
    VariantInit(&d);
    EXPECT_EQ(c.hr, VariantChangeType(&d, &s, 0, c.to)) << c.from << "->" << c.to;
    if (c.hr != S_OK) {
      // A failed conversion must leave the destination as it was, here still empty from
      // VariantInit.
      EXPECT_EQ(VT_EMPTY, d.vt);
      continue;
    }
    ASSERT_EQ(c.to, d.vt);
    double got = 0;
    if (c.to == VT_I4) got = d.lVal;
    if (c.to == VT_R8) got = d.dblVal;
    if (c.to == VT_BOOL) got = d.boolVal;
    EXPECT_EQ(c.expect, got) << c.from << "->" << c.to;
  }
}

TEST(Variant, ChangeTypeFollowsReferencesAndMayConvertInPlace) {
  VARIANT_BOOL flag = VARIANT_TRUE;
  VARIANT r = Make(VT_BOOL | VT_BYREF);
  r.pboolVal = &flag;
  VARIANT d;
  VariantInit(&d);
  ASSERT_EQ(S_OK, VariantChangeType(&d, &r, 0, VT_I4));
  EXPECT_EQ(-1, d.lVal);

  VARIANT t = Make(VT_BSTR);
  t.bstrVal = SysAllocString(L"x");
  // Source and destination are the same value, so the old text may be freed only after its copy
  // exists.
  ASSERT_EQ(S_OK, VariantChangeType(&t, &t, 0, VT_BSTR));
  EXPECT_STREQ(L"x", t.bstrVal);
  VariantClear(&t);

  VARIANT n = Make(VT_BSTR);
  n.bstrVal = nullptr;  // a null BSTR is the empty text
  ASSERT_EQ(S_OK, VariantChangeType(&n, &n, 0, VT_BSTR));
  ASSERT_NE(nullptr, n.bstrVal);
  EXPECT_EQ(0u, SysStringLen(n.bstrVal));
  VariantClear(&n);

  // The tag promises a LONG to follow but the pointer is null: the conversion must report a
  // mismatch instead of reading through it.
  VARIANT nullRef = Make(VT_I4 | VT_BYREF);
  nullRef.plVal = nullptr;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&d, &nullRef, 0, VT_I4));
}

}  // namespace
