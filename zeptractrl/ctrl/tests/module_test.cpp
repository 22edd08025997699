// The module ZEPTRACTRL loaded as a host loads it: the player control over
// the kernel module of the same folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/ui/resource.h"
#include "platform/win32/text.h"
#include "shared/iqkpropertypage.h"
#include "shared/loader.h"
#include "zeptractrl/ctrl/ctrlids.h"
#include "zeptractrl/ctrl/propertybag.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"
#include "testing/binfolder.h"

namespace {

// The module's bars would bind the live-update module, whose worker asks
// the update server: tests keep updates off (restored at the end).
class UpdatesOff {
 public:
  UpdatesOff() {
    const char* old = getenv("ZEP_LIVE_UPDATE");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("ZEP_LIVE_UPDATE", "off", 1);
  }
  ~UpdatesOff() {
    if (m_had) {
      setenv("ZEP_LIVE_UPDATE", m_old.c_str(), 1);
    } else {
      unsetenv("ZEP_LIVE_UPDATE");
    }
  }

 private:
  bool m_had = false;
  std::string m_old;
};

TEST(ZeptractrlModule, MakesThePlayerControl) {
  UpdatesOff updatesOff;
  ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"ZEPTRACTRL.dll", BinFolder().c_str()));
  CQKPtr<IQKControl> control;
  ASSERT_EQ(S_OK, CreateModuleInstance(L"ZEPTRACTRL.dll", CZEPTRACTRLCtrl::Clsid(), IQKControl::Iid(),
                                       reinterpret_cast<void**>(control.Put())));
  DISPID id = 0;
  EXPECT_EQ(S_OK, control->GetIDOfName(L"WaitingPage", &id));
  EXPECT_EQ(ctrl::DISPID_WAITINGPAGE, id);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(S_OK, control->Invoke(ctrl::DISPID_WAITINGPAGE, DISPATCH_PROPERTYGET, nullptr, &v));
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ(BinFolder() + L"zeptra.htm", std::wstring(v.bstrVal));  // beside the module
  VariantClear(&v);

  CQKPtr<IQKPersistPropertyBag> persist;
  ASSERT_EQ(S_OK, control->QueryInterface(IQKPersistPropertyBag::Iid(), reinterpret_cast<void**>(persist.Put())));
  CPropertyBag bag;
  bag.SetText(L"AutoStart", L"false");
  bag.SetText(L"Volume", L"30");
  EXPECT_EQ(S_OK, persist->Load(&bag));
  ASSERT_EQ(S_OK, control->Invoke(ctrl::DISPID_VOLUME, DISPATCH_PROPERTYGET, nullptr, &v));
  EXPECT_EQ(30.0, v.dblVal);

  HWND window = nullptr;
  const RECT r{0, 0, 320, 240};
  ASSERT_EQ(S_OK, control->CreateControlWindow(nullptr, &r, &window));
  EXPECT_TRUE(IsWindow(window));
  // Nothing to play: Start fails without a message.
  ASSERT_EQ(S_OK, control->Invoke(ctrl::DISPID_START, DISPATCH_METHOD, nullptr, &v));
  EXPECT_EQ(VT_BOOL, v.vt);
  EXPECT_EQ(VARIANT_FALSE, v.boolVal);

  CQKPtr<IQKControl> other;
  static const QKCLSID unknown{"CNothing!QKCLSID"};
  EXPECT_EQ(E_NOINTERFACE,
            CreateModuleInstance(L"ZEPTRACTRL.dll", unknown, IQKControl::Iid(), reinterpret_cast<void**>(other.Put())));
  // The property page a host opens over the control.
  static const QKCLSID page{"CZEPTRACTRLPropPage!QKCLSID"};
  CQKPtr<IQKPropertyPage> pageObject;
  ASSERT_EQ(S_OK, CreateModuleInstance(L"ZEPTRACTRL.dll", page, IQKPropertyPage::Iid(), pageObject.PutVoid()));
  EXPECT_EQ(E_UNEXPECTED, pageObject->ShowModal(nullptr));  // no controls given
  IQKControl* edited[] = {control.Get()};
  EXPECT_EQ(S_OK, pageObject->SetObjects(1, edited));
  pageObject = nullptr;

  EXPECT_EQ(S_OK, control->Close());
  EXPECT_FALSE(IsWindow(window));
  persist = nullptr;
  control = nullptr;
  EXPECT_EQ(S_OK, TerminateModule(L"ZEPTRACTRL.dll"));
  EXPECT_EQ(E_UNEXPECTED, CreateModuleInstance(L"ZEPTRACTRL.dll", CZEPTRACTRLCtrl::Clsid(), IQKControl::Iid(),
                                               reinterpret_cast<void**>(other.Put())));
}

}  // namespace
