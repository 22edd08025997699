// The module Borrix loaded as a host loads it.
#include <gtest/gtest.h>

#include "borrix/borrixctrl.h"
#include "platform/win32/text.h"
#include "shared/loader.h"
#include "testing/binfolder.h"

namespace {

// Follows the order a host must keep: load the module, create the control, use it, close it,
// release it, terminate the module. After that, creation must fail with E_UNEXPECTED.
TEST(BorrixModule, MakesTheControlThatAnswersItsInterface) {
  ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Borrix.dll", BinFolder().c_str()));
  CQKPtr<IQKControl> control;
  ASSERT_EQ(S_OK, CreateModuleInstance(L"Borrix.dll", CBorrixCtrl::Clsid(), IQKControl::Iid(),
                                       reinterpret_cast<void**>(control.Put())));
  DISPID id = 0;
  EXPECT_EQ(S_OK, control->GetIDOfName(L"WMCheckVersion", &id));
  EXPECT_EQ(DISPID_WMCHECKVERSION, id);
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(S_OK, control->Invoke(DISPID_EXIT, DISPATCH_METHOD, nullptr, &r));
  EXPECT_EQ(VT_BOOL, r.vt);
  EXPECT_EQ(VARIANT_TRUE, r.boolVal);
  // The control has no member with the id 9, and it must say so rather than succeed.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, control->Invoke(9, DISPATCH_METHOD, nullptr, &r));
  CQKPtr<IQKControl> other;
  static const QKCLSID unknown{"CNothing!QKCLSID"};
  EXPECT_EQ(E_NOINTERFACE,
            CreateModuleInstance(L"Borrix.dll", unknown, IQKControl::Iid(), reinterpret_cast<void**>(other.Put())));
  EXPECT_EQ(S_OK, control->Close());
  // Drops the reference before the module is terminated, so that no pointer to its object is held
  // across the termination.
  control = nullptr;
  EXPECT_EQ(S_OK, TerminateModule(L"Borrix.dll"));
  EXPECT_EQ(E_UNEXPECTED, CreateModuleInstance(L"Borrix.dll", CBorrixCtrl::Clsid(), IQKControl::Iid(),
                                               reinterpret_cast<void**>(other.Put())));
}

}  // namespace
