#include "tools/player/host.h"

#include <cstdio>
#include <cwchar>

#include "platform/com/oleauto.h"
#include "platform/ui/resource.h"
#include "platform/ui/screen.h"
#include "platform/ui/winuser.h"
#include "platform/win32/text.h"
#include "shared/iqkpersistpropertybag.h"
#include "shared/iqkpropertypage.h"
#include "shared/loader.h"
#include "tools/common/closedoutput.h"
#include "tools/player/windowtitle.h"

namespace {

constexpr wchar_t kModuleName[] = L"ZEPTRACTRL.dll";
// The player control's class, as the module makes it.
const QKCLSID kControlClass{"CZEPTRACTRLCtrl!QKCLSID"};
const QKCLSID kPropertyPageClass{"CZEPTRACTRLPropPage!QKCLSID"};
constexpr wchar_t kWindowClass[] = L"ZeptraPlayerHost";
// The grace of a close.
constexpr UINT_PTR kLeaveTimer = 2;
// Posted to the window once the control tells the stop's leave is through.
constexpr UINT kLeaveDoneMessage = WM_APP + 1;

// One host per process: the window procedure finds it here.
CPlayerHost* g_host = nullptr;

std::string HexOf(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

CQKPtr<IQKPropertyPage> MakeModulePropertyPage() {
  CQKPtr<IQKPropertyPage> page;
  if (FAILED(CreateModuleInstance(kModuleName, kPropertyPageClass, IQKPropertyPage::Iid(), page.PutVoid())))
    page = nullptr;
  return page;
}

}  // namespace

CPlayerHost::CPlayerHost() : m_makePage(&MakeModulePropertyPage) {}

CPlayerHost::~CPlayerHost() {
  if (m_window != nullptr && IsWindow(m_window)) DestroyWindow(m_window);
  Unload();
  if (g_host == this) g_host = nullptr;
}

bool CPlayerHost::Load(const std::wstring& folder, std::string* error) {
  const HRESULT loaded = LoadModuleAndInitialize(kModuleName, folder.c_str());
  if (FAILED(loaded)) {
    *error = "the player control's module " + ModuleLibraryName(kModuleName) + " cannot be loaded from " +
             platform::WideToUtf8(folder) + " (" + HexOf(loaded) + ")";
    return false;
  }
  m_loaded = true;
  const HRESULT made = CreateModuleInstance(kModuleName, kControlClass, IQKControl::Iid(), m_control.PutVoid());
  if (FAILED(made) || !m_control) {
    *error = "the module does not make the player control (" + HexOf(made) + ")";
    return false;
  }
  // A new control without stored properties, as a page without params.
  CQKPtr<IQKPersistPropertyBag> persist;
  if (SUCCEEDED(m_control->QueryInterface(IQKPersistPropertyBag::Iid(), persist.PutVoid())) && persist)
    persist->InitNew();
  Advise();
  return true;
}

void CPlayerHost::Use(IQKControl* control, PropertyPageMaker makePage) {
  m_control = CQKPtr<IQKControl>(control);
  m_makePage = std::move(makePage);
  Advise();
}

// Before any property is set: the play that AutoStart begins is seen too.
void CPlayerHost::Advise() {
  if (!m_control || m_advised) return;
  if (FAILED(m_control->GetIDOfName(L"OnStart", &m_onStart))) m_onStart = DISPID_UNKNOWN;
  if (FAILED(m_control->GetIDOfName(L"OnStop", &m_onStop))) m_onStop = DISPID_UNKNOWN;
  m_advised = SUCCEEDED(m_control->Advise(&m_events, &m_eventCookie));
  if (SUCCEEDED(m_control->QueryInterface(IPlayerHostLink::Iid(), m_link.PutVoid())) && m_link)
    m_link->SetHostSink(&m_notices);
}

HRESULT CPlayerHost::CEvents::OnControlEvent(DISPID event, DISPPARAMS*) {
  if (event == DISPID_UNKNOWN) return S_OK;
  if (event == m_host->m_onStart) m_host->m_playing = true;
  if (event == m_host->m_onStop) m_host->m_playing = false;
  return S_OK;
}

void CPlayerHost::CNotices::OnChannelNameChanged(const wchar_t* name) {
  if (m_host->m_window != nullptr)
    SetWindowTextW(m_host->m_window, PlayerTitle(name != nullptr ? name : L"").c_str());
}

void CPlayerHost::CNotices::OnPictureShown(bool shown) {
  m_host->m_pictureShown = shown;
  // The page's state stands while it is open (this one is printed after),
  // and "stopping" until the end of a close.
  if (!m_host->m_page && !m_host->m_closing) m_host->PrintPictureState();
}

void CPlayerHost::CNotices::OnLeaveDone() {
  // The close goes on from the loop, outside the control's call.
  if (m_host->m_closing && m_host->m_window != nullptr) PostMessageW(m_host->m_window, kLeaveDoneMessage, 0, 0);
}

HRESULT CPlayerHost::Put(const PropertySetting& setting) {
  DISPID id = 0;
  const HRESULT named = m_control->GetIDOfName(setting.name.c_str(), &id);
  if (FAILED(named)) return named;
  VARIANT value;
  VariantInit(&value);
  switch (setting.kind) {
    case PropertySetting::Kind::kBool:
      value.vt = VT_BOOL;
      value.boolVal = setting.boolean ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case PropertySetting::Kind::kNumber:
      value.vt = VT_R8;
      value.dblVal = setting.number;
      break;
    case PropertySetting::Kind::kText:
      value.vt = VT_BSTR;
      value.bstrVal = SysAllocStringLen(setting.text.data(), static_cast<UINT>(setting.text.size()));
      if (value.bstrVal == nullptr) return E_OUTOFMEMORY;
      break;
  }
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  const HRESULT hr = m_control->Invoke(id, DISPATCH_PROPERTYPUT, &params, nullptr);
  VariantClear(&value);
  return hr;
}

bool CPlayerHost::Open(const HostConfig& config, std::string* error) {
  if (!m_control) {
    *error = "no player control";
    return false;
  }
  g_host = this;
  m_printState = config.printState;
  m_leaveGraceMs = config.leaveGraceMs;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CPlayerHost::WindowProc;
  wc.hInstance = platform::ui::ThisModuleInstance();
  wc.lpszClassName = kWindowClass;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  // The screen (its window manager) chooses the place.
  m_window = CreateWindowExW(0, kWindowClass, config.title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, 0, config.width, config.height, nullptr, nullptr, wc.hInstance, nullptr);
  if (m_window == nullptr) {
    *error = "the window cannot be made";
    return false;
  }
  const std::vector<uint32_t> icon = PlayerIcon();
  platform::ui::screen::SetWindowIcon(m_window, icon.data(), icon.size());
  for (const PropertySetting& setting : config.settings) {
    const HRESULT hr = Put(setting);
    if (FAILED(hr)) {
      *error = "the player control refuses " + platform::WideToUtf8(setting.name) + " (" + HexOf(hr) + ")";
      return false;
    }
  }
  RECT client{};
  GetClientRect(m_window, &client);
  const HRESULT created = m_control->CreateControlWindow(m_window, &client, &m_controlWindow);
  if (FAILED(created) || m_controlWindow == nullptr) {
    *error = "the player control makes no window (" + HexOf(created) + ")";
    return false;
  }
  ShowWindow(m_window, SW_SHOW);
  UpdateWindow(m_window);
  // The keyboard to the new window, as a shown window is activated: its
  // keys (hostinput.cpp) work before anything in it was clicked.
  SetFocus(m_window);
  PrintPictureState();
  return true;
}

bool CPlayerHost::ShowPropertyPage() {
  if (!m_control || m_closing) return false;
  CQKPtr<IQKPropertyPage> page = m_makePage ? m_makePage() : nullptr;
  if (!page) {
    std::fprintf(stderr, "zeptra-player: the player control offers no property page\n");
    return false;
  }
  IQKControl* controls[1] = {m_control.Get()};
  if (FAILED(page->SetObjects(1, controls))) return false;
  PrintState("properties");
  m_page = page;
  const HRESULT shown = page->ShowModal(m_window);
  m_page = nullptr;
  page->SetObjects(0, nullptr);
  if (m_closeDeferred) PostMessageW(m_window, WM_CLOSE, 0, 0);
  PrintPictureState();
  return SUCCEEDED(shown);
}

void CPlayerHost::Dispatch(const MSG& msg) {
  if (TakeInput(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int CPlayerHost::Run() {
  MSG msg{};
  int result = 0;
  for (;;) {
    result = GetMessageW(&msg, nullptr, 0, 0);
    if (result <= 0) break;
    Dispatch(msg);
  }
  return result < 0 ? 1 : static_cast<int>(msg.wParam);
}

bool CPlayerHost::RunPending() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    Dispatch(msg);
  }
  return m_window != nullptr;
}

void CPlayerHost::Unload() {
  if (m_link) {
    m_link->SetHostSink(nullptr);
    m_link = nullptr;
  }
  if (m_control) {
    if (m_advised) m_control->Unadvise(m_eventCookie);
    m_advised = false;
    m_control->Close();
    m_control = nullptr;
  }
  m_controlWindow = nullptr;
  if (m_loaded) {
    TerminateModule(kModuleName);
    m_loaded = false;
  }
}

bool CPlayerHost::Call(const wchar_t* method) {
  DISPID id = 0;
  if (FAILED(m_control->GetIDOfName(method, &id))) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return SUCCEEDED(m_control->Invoke(id, DISPATCH_METHOD, &none, nullptr));
}

void CPlayerHost::FinishClose() {
  if (m_window == nullptr) return;
  KillTimer(m_window, kLeaveTimer);
  if (m_link) {
    m_link->SetHostSink(nullptr);
    m_link = nullptr;
  }
  if (m_control) m_control->Close();
  m_controlWindow = nullptr;
  DestroyWindow(m_window);
}

LRESULT CPlayerHost::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (g_host != nullptr) return g_host->OnMessage(hwnd, message, wParam, lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CPlayerHost::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (m_controlWindow != nullptr) MoveWindow(m_controlWindow, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_TIMER:
      if (wParam == kLeaveTimer) {
        FinishClose();
        return 0;
      }
      break;
    case kLeaveDoneMessage:
      if (m_closing) FinishClose();
      return 0;
    case WM_CLOSE:
      // The channel stops first while the kernel is still in use, so its
      // leave can go out; the window goes when the control reports the
      // leave through, when the grace has passed, or at once on a second
      // close.
      if (m_page) {
        // The page's dialog runs on this thread's stack: it is closed
        // (as Cancel) first, and the window after it.
        m_closeDeferred = true;
        CQKPtr<IQKPropertyPageCancel> cancel;
        if (SUCCEEDED(m_page->QueryInterface(IQKPropertyPageCancel::Iid(), cancel.PutVoid())) && cancel)
          cancel->Cancel();
        return 0;
      }
      if (m_closing) {
        FinishClose();
        return 0;
      }
      m_closing = true;
      ShowWindow(hwnd, SW_HIDE);
      PrintState("stopping");
      // The leave's end may be told inside the call (nothing to leave): it
      // comes through the loop after the grace is set.
      SetTimer(hwnd, kLeaveTimer, m_leaveGraceMs, nullptr);
      if (!m_control || !Call(L"Stop")) FinishClose();
      return 0;
    case WM_DESTROY:
      if (hwnd == m_window) {
        m_window = nullptr;
        PrintState("closed");
        PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CPlayerHost::PrintPictureState() { PrintState(m_pictureShown ? "playing" : "waiting"); }

void CPlayerHost::PrintState(const char* state) {
  if (!m_printState || m_state == state) return;
  m_state = state;
  std::printf("state: %s\n", state);
  // Its reader gone (a pipe into `head -n 1`), no one reads the states any
  // more: the play goes on without them.
  if (!tooloutput::FlushStillRead(stdout)) m_printState = false;
}
