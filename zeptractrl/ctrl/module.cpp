// Entry points of the player control's module ZEPTRACTRL: it makes the
// player control (CZEPTRACTRLCtrl: IQKControl, IQKPersistPropertyBag) over
// the kernel session, which binds the kernel module from this module's
// folder, and the control's property page (IQKPropertyPage). The first
// Initialize starts Windows Sockets 2.2 and lets bars bind the live-update
// module; the last Terminate undoes both. A control belongs to the thread
// that makes it.
#include "shared/module.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/net/winsock.h"
#include "shared/pooled.h"
#include "zeptractrl/bar/kernelbarsession.h"
#include "zeptractrl/bar/liveupdate.h"
#include "zeptractrl/bar/mpvplayer.h"
#include "zeptractrl/ctrl/htmlbrowser.h"
#include "zeptractrl/ctrl/proppagedlg.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"

namespace {

CModuleUseCount g_useCount;
constexpr WORD kWinsockVersion = 0x0202;  // 2.2

// The embedded media player over libmpv, unless the host asks for the
// headless stand-in (ZEP_MEDIA_PLAYER=standin).
void InstallMediaPlayer() {
  const char* choice = std::getenv("ZEP_MEDIA_PLAYER");
  if (choice != nullptr && std::strcmp(choice, "standin") == 0) return;
  SetMediaPlayerFactory(MpvPlayerFactory());
}

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) {
  const HRESULT hr = g_useCount.Enter();
  if (hr == S_OK) {
    WSADATA data{};
    if (WSAStartup(kWinsockVersion, &data) != 0) {
      g_useCount.Undo();
      return E_FAIL;
    }
    InstallMediaPlayer();
    InstallHtmlBrowser();
    SetLiveUpdateBinder(&BindModuleLiveUpdate);
  }
  return hr;
}

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (g_useCount.Count() == 0) return E_UNEXPECTED;
  try {
    if (*clsid == CZEPTRACTRLPropPageObject::Clsid())
      return CreatePooledAndQuery<CZEPTRACTRLPropPageObject>(*iid, out);
    if (*clsid != CZEPTRACTRLCtrl::Clsid()) return E_NOINTERFACE;
    return CreatePooledAndQuery<CZEPTRACTRLCtrl>(*iid, out, CreateKernelBarSession());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

QK_MODULE_EXPORT HRESULT Terminate() {
  const HRESULT hr = g_useCount.Leave();
  if (hr == S_OK) {
    SetLiveUpdateBinder(nullptr);
    WSACleanup();
  }
  return hr;
}
