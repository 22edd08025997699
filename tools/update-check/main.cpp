// update-check [live|ask] <ProductID> <ProductVersion> [seconds]
//
// Loads the module Borrix from this program's folder, makes the live-update
// control on this thread, listens to its events and calls WMCheckVersion
// (the notice on) or, with "live", WMLive (with "ask", asking before the
// start). It runs the message loop until the control has answered or the
// time is up (90 s unless given), then calls Exit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/com/oleauto.h"
#include "platform/ui/winuser.h"
#include "platform/win32/text.h"
#include "shared/iqkcontrol.h"
#include "shared/loader.h"
#include "tools/common/closedoutput.h"

namespace {

// The control's identity and its members (those of _DBorrix/_DBorrixEvents).
const QKCLSID kBorrixCtrl{"CBorrixCtrl!QKCLSID"};
constexpr DISPID kWMLive = 1, kWMCheckVersion = 2, kExit = 3;
constexpr DISPID kOnLive = 1, kOnCheck = 2;

struct Printer : IQKControlEventSink {
  HRESULT OnControlEvent(DISPID id, DISPPARAMS* p) override {
    if (id == kOnCheck && p->cArgs == 1) {
      newer = p->rgvarg[0].boolVal != VARIANT_FALSE;
      std::printf("OnCheck: %s\n", newer ? "a newer version exists" : "no newer version");
      checked = true;
    } else if (id == kOnLive && p->cArgs == 2) {
      std::printf("OnLive: downloaded %s\n", platform::WideToUtf8(p->rgvarg[1].bstrVal).c_str());
      downloaded = true;
    }
    std::fflush(stdout);
    return S_OK;
  }
  bool checked = false;
  bool newer = false;
  bool downloaded = false;
};

int Usage() {
  std::fprintf(stderr, "usage: update-check [live|ask] <ProductID> <ProductVersion> [seconds]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tooloutput::IgnoreClosedPipes();
  int i = 1;
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool live = mode == "live" || mode == "ask";
  if (live) ++i;
  if (argc - i < 2 || argc - i > 3) return Usage();
  const std::wstring product = platform::Utf8ToWide(argv[i]);
  const std::wstring version = platform::Utf8ToWide(argv[i + 1]);
  const int seconds = argc - i == 3 ? std::atoi(argv[i + 2]) : 90;
  if (seconds <= 0) return Usage();

  if (FAILED(LoadModuleAndInitialize(L"Borrix.dll", ThisModuleFolder().c_str()))) {
    std::fprintf(stderr, "update-check: the module Borrix cannot be loaded\n");
    return 1;
  }
  CQKPtr<IQKControl> control;
  if (FAILED(CreateModuleInstance(L"Borrix.dll", kBorrixCtrl, IQKControl::Iid(), control.PutVoid()))) {
    std::fprintf(stderr, "update-check: no live-update control\n");
    return 1;
  }
  Printer printer;
  DWORD cookie = 0;
  control->Advise(&printer, &cookie);

  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  args[2].vt = VT_BSTR;
  args[2].bstrVal = SysAllocString(product.c_str());
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(version.c_str());
  args[0].vt = VT_BOOL;
  args[0].boolVal = (!live || mode == "ask") ? VARIANT_TRUE : VARIANT_FALSE;
  DISPPARAMS params{args, nullptr, 3, 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = control->Invoke(live ? kWMLive : kWMCheckVersion, DISPATCH_METHOD, &params, &result);
  for (VARIANT& a : args) VariantClear(&a);
  if (FAILED(hr) || result.vt != VT_BOOL || result.boolVal == VARIANT_FALSE) {
    std::fprintf(stderr, "update-check: the control did not start\n");
    control->Close();
    return 1;
  }

  // The control's events come through this thread's message loop. After
  // OnLive the worker checks and starts the file: it gets a few seconds more.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool grace = false;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (printer.checked && (!live || !printer.newer)) break;
    if (printer.downloaded && !grace) {
      grace = true;
      end = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!printer.checked) std::printf("no answer from the update server\n");
  control->Invoke(kExit, DISPATCH_METHOD, nullptr, nullptr);
  control->Close();
  return 0;
}
