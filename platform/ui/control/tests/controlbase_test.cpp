/*
 * Tests the control base through a small control whose one method fires its one event, with sinks
 * and a site that live on the test's stack. A call goes through Invoke to the method's handler and
 * on through FireEvent to the advised sinks; their answer comes back through a by-reference
 * argument and becomes the method's result. The tests also pin down the error codes for wrong
 * arguments, a foreign thread and a closed control.
 */
#include "platform/ui/control/controlbase.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/winuser.h"
#include "shared/pooled.h"

namespace {

// A small control: method 1 "Raise" (BOOL) fires event 1 "OnRaised" (BOOL,
// BOOL*) and gives back what the sinks left in the reference.
class CSampleControl : public CControlBase {
 public:
  CSampleControl() {
    Dispatch().AddMethod(1, L"Raise", {VT_BOOL}, [this](std::vector<VARIANT>& args, VARIANT* result) {
      // Sinks write here through a[1] while FireEvent runs, each over the one before; it stays
      // VARIANT_TRUE if nobody writes.
      VARIANT_BOOL answer = VARIANT_TRUE;
      VARIANT a[2];
      VariantInit(&a[0]);
      a[0].vt = VT_BOOL;
      a[0].boolVal = args[0].boolVal;
      VariantInit(&a[1]);
      a[1].vt = VT_BOOL | VT_BYREF;
      a[1].pboolVal = &answer;
      const HRESULT hr = FireEvent(1, {a[0], a[1]});
      result->vt = VT_BOOL;
      result->boolVal = answer;
      return hr;
    });
    Dispatch().AddEvent(1, L"OnRaised", {VT_BOOL, VT_BOOL | VT_BYREF});
  }
  // Closed while the object is still a CSampleControl: during the base destructor a virtual
  // OnClose would no longer reach this class.
  ~CSampleControl() { Close(); }

  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IQKControl>(this, iid, out); }
  using CControlBase::AmbientUserMode;
  using CControlBase::FireEvent;
  void OnClose() override { ++closes; }
  int closes = 0;
};

struct RecordingSink : IQKControlEventSink {
  HRESULT OnControlEvent(DISPID event, DISPPARAMS* params) override {
    events.push_back(event);
    if (params->cArgs == 2) {
      flags.push_back(params->rgvarg[1].boolVal);  // the first argument comes last
      *params->rgvarg[0].pboolVal = answer;
    }
    // Runs inside the event, so a test can change the list of sinks in the middle of a delivery.
    if (onEvent) onEvent();
    return S_OK;
  }
  std::vector<DISPID> events;
  std::vector<VARIANT_BOOL> flags;
  VARIANT_BOOL answer = VARIANT_TRUE;
  std::function<void()> onEvent;
};

// Answers false, the opposite of what the control assumes without a site, so the test can tell the
// two apart.
struct Site : IQKControlSite {
  HRESULT GetAmbientProperty(DISPID id, VARIANT* value) override {
    if (id != DISPID_AMBIENT_USERMODE) return DISP_E_MEMBERNOTFOUND;
    value->vt = VT_BOOL;
    value->boolVal = VARIANT_FALSE;
    return S_OK;
  }
};

HRESULT Raise(IQKControl* c, bool flag, VARIANT* result) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BOOL;
  a.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  DISPPARAMS p{&a, nullptr, 1, 0};
  return c->Invoke(1, DISPATCH_METHOD, &p, result);
}

TEST(ControlBase, EventsReachEverySinkAndReferencesComeBack) {
  CQKPtr<CSampleControl> c = CreatePooled<CSampleControl>();
  RecordingSink a, b;
  b.answer = VARIANT_FALSE;
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(S_OK, c->Advise(&a, &ca));
  ASSERT_EQ(S_OK, c->Advise(&b, &cb));
  EXPECT_NE(ca, cb);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(S_OK, Raise(c.Get(), true, &r));
  EXPECT_EQ(VARIANT_FALSE, r.boolVal);  // the last sink's answer
  EXPECT_EQ(std::vector<DISPID>{1}, a.events);
  EXPECT_EQ(std::vector<VARIANT_BOOL>{VARIANT_TRUE}, b.flags);
  EXPECT_EQ(S_OK, c->Unadvise(cb));
  EXPECT_EQ(E_INVALIDARG, c->Unadvise(cb));
  // Only `a` is left and it answers VARIANT_TRUE, so the result turns true although the flag
  // passed is false.
  ASSERT_EQ(S_OK, Raise(c.Get(), false, &r));
  EXPECT_EQ(VARIANT_TRUE, r.boolVal);
  EXPECT_EQ(1u, b.events.size());
  EXPECT_EQ(2u, a.events.size());
}

TEST(ControlBase, ASinkUnadvisedDuringAnEventIsNotCalledAfter) {
  CQKPtr<CSampleControl> c = CreatePooled<CSampleControl>();
  RecordingSink a, b;
  DWORD ca = 0, cb = 0;
  c->Advise(&a, &ca);
  c->Advise(&b, &cb);
  // `a` was advised first and has to be called first for this test: it removes `b` before its turn
  // comes.
  a.onEvent = [&] { c->Unadvise(cb); };
  ASSERT_EQ(S_OK, Raise(c.Get(), true, nullptr));
  EXPECT_EQ(1u, a.events.size());
  EXPECT_TRUE(b.events.empty());
}

TEST(ControlBase, EventArgumentsMustMatchTheDeclaration) {
  CQKPtr<CSampleControl> c = CreatePooled<CSampleControl>();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  // One VT_I4 fails against the two declared arguments, a BOOL and a BOOL by reference; event 2 is
  // not declared at all.
  EXPECT_EQ(E_INVALIDARG, c->FireEvent(1, {v}));
  EXPECT_EQ(E_INVALIDARG, c->FireEvent(2, {}));
}

TEST(ControlBase, CallsFromAnotherThreadAreRefused) {
  CQKPtr<CSampleControl> c = CreatePooled<CSampleControl>();
  HRESULT invoke = S_OK, fire = S_OK, close = S_OK;
  std::thread t([&] {
    invoke = Raise(c.Get(), true, nullptr);
    // Event 2 gives E_INVALIDARG on the control's own thread, so E_UNEXPECTED here shows that the
    // thread is checked before the declaration.
    fire = c->FireEvent(2, {});
    close = c->Close();
  });
  t.join();
  EXPECT_EQ(RPC_E_WRONG_THREAD, invoke);
  EXPECT_EQ(E_UNEXPECTED, fire);
  EXPECT_EQ(RPC_E_WRONG_THREAD, close);
}

TEST(ControlBase, AmbientUserModeComesFromTheSite) {
  CQKPtr<CSampleControl> c = CreatePooled<CSampleControl>();
  EXPECT_TRUE(c->AmbientUserMode());
  Site site;
  c->SetClientSite(&site);
  EXPECT_FALSE(c->AmbientUserMode());
  c->SetClientSite(nullptr);
  EXPECT_TRUE(c->AmbientUserMode());
}

TEST(ControlBase, WindowOnDemandAndCloseEndsEverything) {
  CQKPtr<CSampleControl> c = CreatePooled<CSampleControl>();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"ControlBaseTestParent";
  RegisterClassW(&wc);
  HWND parent =
      CreateWindowExW(0, L"ControlBaseTestParent", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, parent);
  HWND w = nullptr;
  RECT r{10, 10, 60, 40};
  ASSERT_EQ(S_OK, c->CreateControlWindow(parent, &r, &w));
  EXPECT_EQ(parent, GetParent(w));
  HWND again = nullptr;
  EXPECT_EQ(S_FALSE, c->CreateControlWindow(parent, &r, &again));
  EXPECT_EQ(w, again);
  RecordingSink a;
  DWORD ca = 0;
  c->Advise(&a, &ca);
  EXPECT_EQ(S_OK, c->Close());
  // Closing again must be harmless and bring no second OnClose, as the destructor calls Close once
  // more.
  EXPECT_EQ(S_FALSE, c->Close());
  EXPECT_EQ(1, c->closes);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(E_UNEXPECTED, Raise(c.Get(), true, nullptr));
  EXPECT_EQ(E_UNEXPECTED, c->Advise(&a, &ca));
  EXPECT_TRUE(a.events.empty());
  // Close destroys the control's own window; the parent belongs to the test.
  DestroyWindow(parent);
}

}  // namespace
