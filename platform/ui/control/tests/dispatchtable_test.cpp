/*
 * Exercises a CDispatchTable through a fixture that registers two methods, a read-write property,
 * a read-only property and one event. Each test packs arguments into a DISPPARAMS as an Automation
 * client would, hands it to Invoke and checks the HRESULT. The Join and Volume handlers write to
 * the fixture's joined and volume fields, so a test can also tell whether a call got through to
 * its handler. Strings travel as BSTRs, which the tests free with VariantClear once the calls are
 * over.
 */
#include "platform/ui/control/dispatchtable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// The VARIANT owns the allocated BSTR, so the caller has to release it with VariantClear, exactly
// once even if the struct is copied.
VARIANT Text(const wchar_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}

class DispatchTableTest : public ::testing::Test {
 protected:
  DispatchTableTest() {
    // The handler reads bstrVal and boolVal without looking at vt, so it depends on Invoke having
    // converted the arguments to the declared types.
    table.AddMethod(1, L"Join", {VT_BSTR, VT_BOOL}, [this](std::vector<VARIANT>& args, VARIANT* result) {
      joined = std::wstring(args[0].bstrVal) + (args[1].boolVal ? L"+" : L"-");
      result->vt = VT_BOOL;
      result->boolVal = VARIANT_TRUE;
      return S_OK;
    });
    // VT_BYREF makes the argument a pointer to the caller's VARIANT_BOOL, which the handler writes
    // through.
    table.AddMethod(2, L"Ask", {VT_BOOL | VT_BYREF}, [](std::vector<VARIANT>& args, VARIANT*) {
      *args[0].pboolVal = VARIANT_FALSE;
      return S_OK;
    });
    table.AddProperty(
        3, L"Volume", VT_R8,
        [this](VARIANT* v) {
          v->vt = VT_R8;
          v->dblVal = volume;
          return S_OK;
        },
        [this](const VARIANT& v) {
          volume = v.dblVal;
          return S_OK;
        });
    // Without a put handler the property is read-only. The getter allocates a new BSTR on every
    // call, and it passes to whoever holds the result.
    table.AddProperty(4, L"Name", VT_BSTR, [](VARIANT* v) {
      v->vt = VT_BSTR;
      v->bstrVal = SysAllocString(L"ctl");
      return S_OK;
    });
    // Id 1 is already the id of the method Join; events are numbered separately, so both can
    // exist.
    table.AddEvent(1, L"OnDone", {VT_BOOL});
  }

  CDispatchTable table;
  std::wstring joined;
  // A nonzero start value lets RefusedCalls notice a put that got through.
  double volume = 100;
};

TEST_F(DispatchTableTest, NamesFoldAToZAndEventsHaveTheirOwnIds) {
  DISPID id = 0;
  EXPECT_EQ(S_OK, table.GetIDOfName(L"join", &id));
  EXPECT_EQ(1, id);
  EXPECT_EQ(S_OK, table.GetIDOfName(L"ONDONE", &id));
  EXPECT_EQ(1, id);
  // A failed lookup also overwrites id, so the 1 left by the previous lookup does not survive.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, table.GetIDOfName(L"Nope", &id));
  EXPECT_EQ(DISPID_UNKNOWN, id);
  EXPECT_FALSE(table.AddMethod(1, L"Other", {}, [](std::vector<VARIANT>&, VARIANT*) { return S_OK; }));
  // Id 9 is free, but the name differs from Join only in case and is therefore a duplicate.
  EXPECT_FALSE(table.AddMethod(9, L"JOIN", {}, [](std::vector<VARIANT>&, VARIANT*) { return S_OK; }));
  ASSERT_NE(nullptr, table.EventParams(1));
  // Id 2 belongs to the method Ask, which does not make it an event.
  EXPECT_EQ(nullptr, table.EventParams(2));
}

TEST_F(DispatchTableTest, MethodGetsArgumentsInNaturalOrderConverted) {
  // Read from the end, "a" becomes args[0] of the handler and 5 becomes args[1]. Converted to a
  // boolean, 5 is true, so Join stores "a+".
  VARIANT args[2] = {I4(5), Text(L"a")};  // last argument first
  DISPPARAMS p{args, nullptr, 2, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(S_OK, table.Invoke(1, DISPATCH_METHOD, &p, &r));
  EXPECT_EQ(L"a+", joined);
  EXPECT_EQ(VT_BOOL, r.vt);
  EXPECT_EQ(VARIANT_TRUE, r.boolVal);
  EXPECT_EQ(S_OK, table.Invoke(1, DISPATCH_METHOD, &p, nullptr));  // result may be null
  VariantClear(&args[1]);
}

TEST_F(DispatchTableTest, RefusedCalls) {
  VARIANT text = Text(L"x");
  VARIANT num = I4(1);
  // The copies share the BSTR owned by text, so only text is cleared at the end. Read from the
  // end, Join would get 1 as its string and "x" as its boolean, and "x" has no boolean value.
  VARIANT wrongOrder[2] = {text, num};  // a number where the text goes
  VARIANT one[1] = {num};
  DISPID named = DISPID_PROPERTYPUT;
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    DISPPARAMS params;
    HRESULT hr;
  } cases[] = {
      {"no member", 77, DISPATCH_METHOD, {nullptr, nullptr, 0, 0}, DISP_E_MEMBERNOTFOUND},
      {"too few", 1, DISPATCH_METHOD, {one, nullptr, 1, 0}, DISP_E_BADPARAMCOUNT},
      {"text for a bool", 1, DISPATCH_METHOD, {wrongOrder, nullptr, 2, 0}, DISP_E_TYPEMISMATCH},
      {"named method args", 1, DISPATCH_METHOD, {wrongOrder, &named, 2, 1}, DISP_E_NONAMEDARGS},
      {"method as property", 1, DISPATCH_PROPERTYGET, {nullptr, nullptr, 0, 0}, DISP_E_MEMBERNOTFOUND},
      {"property as method", 3, DISPATCH_METHOD, {nullptr, nullptr, 0, 0}, DISP_E_MEMBERNOTFOUND},
      {"by value for a reference", 2, DISPATCH_METHOD, {one, nullptr, 1, 0}, DISP_E_TYPEMISMATCH},
      {"read-only put", 4, DISPATCH_PROPERTYPUT, {one, &named, 1, 1}, DISP_E_MEMBERNOTFOUND},
      {"put without name", 3, DISPATCH_PROPERTYPUT, {one, nullptr, 1, 0}, DISP_E_PARAMNOTOPTIONAL},
      {"text for a number", 3, DISPATCH_PROPERTYPUT, {&text, &named, 1, 1}, DISP_E_TYPEMISMATCH},
      {"missing array", 1, DISPATCH_METHOD, {nullptr, nullptr, 2, 0}, E_INVALIDARG},
  };
  // The result pointer is null throughout, so refusal must not depend on having somewhere to put a
  // result. The last case claims two arguments with a null array, which has to be caught before
  // the array is read.
  for (auto& c : cases) EXPECT_EQ(c.hr, table.Invoke(c.id, c.flags, &c.params, nullptr)) << c.what;
  EXPECT_EQ(L"", joined);
  EXPECT_EQ(100, volume);
  VariantClear(&text);
}

TEST_F(DispatchTableTest, ByReferenceArgumentsAreWrittenThrough) {
  VARIANT_BOOL flag = VARIANT_TRUE;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BOOL | VT_BYREF;
  ref.pboolVal = &flag;
  DISPPARAMS p{&ref, nullptr, 1, 0};
  ASSERT_EQ(S_OK, table.Invoke(2, DISPATCH_METHOD, &p, nullptr));
  EXPECT_EQ(VARIANT_FALSE, flag);
  // The type still matches, but the handler would dereference the null pointer, so the call has to
  // be refused before it gets there.
  ref.pboolVal = nullptr;
  EXPECT_EQ(DISP_E_TYPEMISMATCH, table.Invoke(2, DISPATCH_METHOD, &p, nullptr));
}

TEST_F(DispatchTableTest, PropertiesGetAndPutWithConversion) {
  VARIANT v = I4(40);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&v, &named, 1, 1};
  ASSERT_EQ(S_OK, table.Invoke(3, DISPATCH_PROPERTYPUT, &put, nullptr));
  EXPECT_EQ(40, volume);
  VARIANT r;
  VariantInit(&r);
  // Automation clients may combine the get and method flags when the syntax does not tell them
  // apart; for a property id this counts as a get. Null parameters stand for no arguments.
  ASSERT_EQ(S_OK, table.Invoke(3, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, &r));
  EXPECT_EQ(VT_R8, r.vt);
  EXPECT_EQ(40, r.dblVal);
  ASSERT_EQ(S_OK, table.Invoke(4, DISPATCH_PROPERTYGET, nullptr, &r));  // the old value is cleared first
  EXPECT_STREQ(L"ctl", r.bstrVal);
  VariantClear(&r);
}

}  // namespace
