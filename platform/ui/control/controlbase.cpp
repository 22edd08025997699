/*
 * Joins a control's automation calls, window, event sinks and client site, and ties most of the
 * work to one owner thread. Window messages find their object through the window's user data and
 * go on to OnWindowMessage, which a derived control can override. The sinks and the site are
 * guarded by m_lock, which is released before a sink or the site is called. Close sets m_closed
 * first; from then on calls, new sinks, new windows and events are refused.
 */
#include "platform/ui/control/controlbase.h"

#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"

namespace {

constexpr wchar_t kWindowClass[] = L"ZepControlWindow";

}  // namespace

CControlBase::CControlBase() = default;

CControlBase::~CControlBase() {
  if (!m_window) return;
  // Only the owner thread destroys its windows; elsewhere the window is at
  // least cut off from this object.
  SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  // The derived part of the object is already gone here. With the user data cleared, messages sent
  // during the destruction go to DefWindowProcW instead of this object.
  if (m_calls.IsOwnerThread()) DestroyWindow(m_window);
  m_window = nullptr;
}

HRESULT CControlBase::GetIDOfName(const wchar_t* name, DISPID* id) { return m_dispatch.GetIDOfName(name, id); }

HRESULT CControlBase::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (!m_calls.IsOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed.load()) return E_UNEXPECTED;
  return m_dispatch.Invoke(id, flags, params, result);
}

HRESULT CControlBase::Advise(IQKControlEventSink* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  if (m_closed.load()) return E_UNEXPECTED;
  std::lock_guard<std::mutex> g(m_lock);
  *cookie = m_nextCookie++;
  // The same sink advised twice gets two entries with two cookies, and is called twice for each
  // event.
  m_sinks.push_back(Advised{*cookie, sink});
  return S_OK;
}

HRESULT CControlBase::Unadvise(DWORD cookie) {
  std::lock_guard<std::mutex> g(m_lock);
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    if (it->cookie == cookie) {
      m_sinks.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT CControlBase::SetClientSite(IQKControlSite* site) {
  // A null site is accepted even after Close, so a host can still detach.
  if (site && m_closed.load()) return E_UNEXPECTED;
  std::lock_guard<std::mutex> g(m_lock);
  m_site = site;
  return S_OK;
}

LRESULT CControlBase::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CControlBase*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // This is a window's last message. The pointer was read above, so the object still receives it,
  // and nothing after it.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self ? self->OnWindowMessage(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CControlBase::OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HRESULT CControlBase::CreateControlWindow(HWND parent, const RECT* rect, HWND* window) {
  if (!window) return E_POINTER;
  if (!m_calls.IsOwnerThread()) return RPC_E_WRONG_THREAD;
  if (m_closed.load()) return E_UNEXPECTED;
  // The window may have been destroyed along with its parent. A stale handle then leads to a new
  // window instead of being returned.
  if (m_window && IsWindow(m_window)) {
    *window = m_window;
    return S_FALSE;
  }
  WNDCLASSW wc{};
  if (!GetClassInfoW(platform::ui::ThisModuleInstance(), kWindowClass, &wc)) {
    wc.style = CS_DBLCLKS;  // a double-click in the control is a message of its own
    wc.lpfnWndProc = &CControlBase::WindowProc;
    wc.lpszClassName = kWindowClass;
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
  }
  // The rectangle holds edges, not a size: {10, 20, 110, 70} gives a window of 100 x 50 at (10,
  // 20).
  const RECT r = rect ? *rect : RECT{0, 0, 0, 0};
  const DWORD style = parent ? (WS_CHILD | WS_VISIBLE) : WS_POPUP;
  // Creation messages reach OnWindowMessage before this call returns, while m_window is not yet
  // set, so handlers must use the hwnd they are given.
  m_window = CreateWindowExW(0, kWindowClass, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                             nullptr, platform::ui::ThisModuleInstance(), this);
  if (!m_window) return E_FAIL;
  *window = m_window;
  return S_OK;
}

HRESULT CControlBase::Close() {
  if (!m_calls.IsOwnerThread()) return RPC_E_WRONG_THREAD;
  // The exchange lets one call through, also when OnClose or a window message calls Close again.
  if (m_closed.exchange(true)) return S_FALSE;
  OnClose();
  m_calls.Cancel();
  if (m_window) {
    DestroyWindow(m_window);
    m_window = nullptr;
  }
  // Taken only after the window is destroyed: messages sent by that may lead to methods that lock
  // m_lock, and a std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> g(m_lock);
  m_sinks.clear();
  m_site = nullptr;
  return S_OK;
}

bool CControlBase::StillAdvised(DWORD cookie) {
  std::lock_guard<std::mutex> g(m_lock);
  for (const Advised& a : m_sinks)
    if (a.cookie == cookie) return true;
  return false;
}

HRESULT CControlBase::FireEvent(DISPID id, const std::vector<VARIANT>& args) {
  if (!m_calls.IsOwnerThread() || m_closed.load()) return E_UNEXPECTED;
  const std::vector<VARTYPE>* declared = m_dispatch.EventParams(id);
  if (!declared || declared->size() != args.size()) return E_INVALIDARG;
  for (size_t i = 0; i < args.size(); ++i) {
    // Types must match the declaration exactly; nothing is converted, and no sink is called if one
    // value is wrong.
    if (args[i].vt != (*declared)[i]) return E_INVALIDARG;
    if ((args[i].vt & VT_BYREF) && args[i].plVal == nullptr) return E_INVALIDARG;
  }
  std::vector<Advised> sinks;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Working on a copy lets a sink call Advise or Unadvise from its handler without a deadlock. A
    // sink added meanwhile waits for the next event.
    sinks = m_sinks;
  }
  for (const Advised& a : sinks) {
    if (m_closed.load()) break;
    // An earlier sink may have removed this one since the copy was made.
    if (!StillAdvised(a.cookie)) continue;
    // Each sink gets its own copy of the values in automation order; the
    // references point at the caller's variables.
    std::vector<VARIANT> reversed;
    reversed.reserve(args.size());
    bool copied = true;
    // Values {a, b, c} are handed over as {c, b, a}. The index is tested before it is decremented,
    // so the unsigned counter stops after 0.
    for (size_t i = args.size(); i-- > 0;) {
      VARIANT v;
      VariantInit(&v);
      // A failed copy costs only this sink its event. The value is still stored, so the loop below
      // clears all of them.
      if (FAILED(VariantCopy(&v, &args[i]))) copied = false;
      reversed.push_back(v);
    }
    if (copied) {
      DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
      a.sink->OnControlEvent(id, &params);
    }
    for (VARIANT& v : reversed) VariantClear(&v);
  }
  return S_OK;
}

bool CControlBase::GetAmbient(DISPID id, VARIANT* value) {
  if (!value) return false;
  // The caller must pass an initialised VARIANT, since its old content is released here.
  VariantClear(value);
  IQKControlSite* site = nullptr;
  {
    std::lock_guard<std::mutex> g(m_lock);
    site = m_site;
  }
  return site && SUCCEEDED(site->GetAmbientProperty(id, value));
}

bool CControlBase::AmbientUserMode() {
  VARIANT v;
  VariantInit(&v);
  // User mode is assumed when there is no site, when the site fails, or when its answer does not
  // convert to a boolean.
  if (!GetAmbient(DISPID_AMBIENT_USERMODE, &v)) return true;
  const bool user = SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BOOL)) ? v.boolVal != VARIANT_FALSE : true;
  VariantClear(&v);
  return user;
}
