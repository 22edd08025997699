/*
 * Joins the control bar with its player, a browser window for the waiting page and the script's
 * properties into one windowed control. A property change goes from dispatch to a setter, which
 * stores the value, hands it to the bar or the browser where one needs it, and marks the control
 * modified. Bar commands arrive as window messages and lead to the same setters and play methods.
 * Values set before the window exists stay in the members until OnCreate hands them on.
 * m_waitingPageVisible decides whether the player or the browser gets the play area.
 */
#include "zeptractrl/ctrl/zeptractrlctrl.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/resource.h"
#include "platform/win32/paths.h"
#include "platform/win32/tick.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/ctrl/ctrlids.h"
#include "zeptractrl/ctrl/waitingpage.h"
#include "zeptractrl/uikit/volumecontrol.h"

namespace {

constexpr double kMaxVolume = 100.0;
constexpr double kVolumeStep = 10.0;

void SetBool(VARIANT* v, bool value) {
  v->vt = VT_BOOL;
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// A value that is not already a bool goes through VariantChangeType, so a nonzero number reads as
// true. One that cannot be converted reads as false, and the caller gets no error.
bool BoolOf(const VARIANT& v) {
  if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE;
  VARIANT c;
  VariantInit(&c);
  const bool value = SUCCEEDED(VariantChangeType(&c, &v, 0, VT_BOOL)) && c.boolVal != VARIANT_FALSE;
  VariantClear(&c);
  return value;
}

// The text is copied by length, so embedded nulls survive. When the allocation fails the type goes
// back to VT_EMPTY, so E_OUTOFMEMORY never comes with a VT_BSTR value.
HRESULT SetText(VARIANT* v, const std::wstring& text) {
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!v->bstrVal) {
    v->vt = VT_EMPTY;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A null window is skipped, so callers need not check for a missing player, and a negative size
// becomes 0.
void MoveTo(HWND hwnd, int x, int y, int w, int h) {
  if (hwnd) MoveWindow(hwnd, x, y, std::max(w, 0), std::max(h, 0), TRUE);
}

}  // namespace

std::wstring CZEPTRACTRLCtrl::ModuleFolder() {
  // The address of a static in this code tells ModuleFolderOf which module is meant, whichever
  // executable loaded it.
  static const char anchor = 0;
  return platform::ModuleFolderOf(&anchor);
}

CZEPTRACTRLCtrl::CZEPTRACTRLCtrl(std::unique_ptr<IBarSession> session)
    : m_bar(std::move(session)), m_defaultWaitingPage(DefaultWaitingPage(ModuleFolder())) {
  if (IBarSession* barSession = m_bar.GetSession()) barSession->SetLeaveEvents(this);
  AddDispatch();
  SetDefaults();
}

CZEPTRACTRLCtrl::~CZEPTRACTRLCtrl() {
  // Close runs only on the owner thread. The player and leave events point at this object, so both
  // are cleared whatever the thread, before the members go.
  if (OwnerCalls().IsOwnerThread()) Close();
  m_bar.SetPlayerEvents(nullptr);
  if (IBarSession* session = m_bar.GetSession()) session->SetLeaveEvents(nullptr);
}

HRESULT CZEPTRACTRLCtrl::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKControl, IQKPersistPropertyBag, IPlayerHostLink>(this, iid, out);
}

void CZEPTRACTRLCtrl::AddDispatch() {
  // Pairs a getter that reads the member with a setter that goes through the Set method, so a
  // script's change has the same effects as one made from C++.
  auto boolProperty = [this](DISPID id, const wchar_t* name, bool CZEPTRACTRLCtrl::*member,
                             void (CZEPTRACTRLCtrl::*set)(bool)) {
    Dispatch().AddProperty(
        id, name, VT_BOOL,
        [this, member](VARIANT* v) {
          SetBool(v, this->*member);
          return S_OK;
        },
        [this, set](const VARIANT& v) {
          (this->*set)(BoolOf(v));
          return S_OK;
        });
  };
  // FullScreen reads the player's own mode: the player also leaves or
  // takes full screen without this property (the bar's menu, the host).
  Dispatch().AddProperty(
      ctrl::DISPID_FULLSCREEN, L"FullScreen", VT_BOOL,
      [this](VARIANT* v) {
        SetBool(v, CurrentFullScreen());
        return S_OK;
      },
      [this](const VARIANT& v) {
        SetFullScreen(BoolOf(v));
        return S_OK;
      });
  boolProperty(ctrl::DISPID_ENABLECONTEXTMENU, L"EnableContextMenu", &CZEPTRACTRLCtrl::m_enableContextMenu,
               &CZEPTRACTRLCtrl::SetEnableContextMenu);
  boolProperty(ctrl::DISPID_MUTE, L"Mute", &CZEPTRACTRLCtrl::m_mute, &CZEPTRACTRLCtrl::SetMute);
  Dispatch().AddProperty(
      ctrl::DISPID_VOLUME, L"Volume", VT_R8,
      [this](VARIANT* v) {
        v->vt = VT_R8;
        v->dblVal = m_volume;
        return S_OK;
      },
      [this](const VARIANT& v) {
        // Text such as "40" is converted too. What will not convert gives DISP_E_TYPEMISMATCH, and
        // NaN, which SetVolume refuses, gives E_INVALIDARG; 150 is accepted and kept as 100.
        VARIANT d;
        VariantInit(&d);
        if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return DISP_E_TYPEMISMATCH;
        return SetVolume(d.dblVal) ? S_OK : E_INVALIDARG;
      });
  Dispatch().AddProperty(
      ctrl::DISPID_CHANNELURL, L"ChannelUrl", VT_BSTR, [this](VARIANT* v) { return SetText(v, m_channelUrl); },
      [this](const VARIANT& v) {
        if (v.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        SetChannelUrl(v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring());
        return S_OK;
      });
  boolProperty(ctrl::DISPID_AUTOSTART, L"AutoStart", &CZEPTRACTRLCtrl::m_autoStart, &CZEPTRACTRLCtrl::SetAutoStart);
  boolProperty(ctrl::DISPID_CONTROLWND, L"ControlWnd", &CZEPTRACTRLCtrl::m_controlWnd,
               &CZEPTRACTRLCtrl::SetControlWnd);
  Dispatch().AddProperty(
      ctrl::DISPID_WAITINGPAGE, L"WaitingPage", VT_BSTR, [this](VARIANT* v) { return SetText(v, m_waitingPage); },
      [this](const VARIANT& v) {
        if (v.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        SetWaitingPage(v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring());
        return S_OK;
      });
  Dispatch().AddMethod(ctrl::DISPID_START, L"Start", {}, [this](std::vector<VARIANT>&, VARIANT* result) {
    SetBool(result, Start());
    return S_OK;
  });
  Dispatch().AddMethod(ctrl::DISPID_STOP, L"Stop", {}, [this](std::vector<VARIANT>&, VARIANT* result) {
    SetBool(result, Stop());
    return S_OK;
  });
  Dispatch().AddEvent(ctrl::DISPID_ONSTART, L"OnStart", {});
  Dispatch().AddEvent(ctrl::DISPID_ONPLAY, L"OnPlay", {});
  Dispatch().AddEvent(ctrl::DISPID_ONPAUSE, L"OnPause", {});
  Dispatch().AddEvent(ctrl::DISPID_ONSTOP, L"OnStop", {});
  Dispatch().AddEvent(ctrl::DISPID_ONERROR, L"OnError", {VT_UI4});
}

// Sets members only: nothing reaches the bar or the browser until ApplyAll or OnCreate.
void CZEPTRACTRLCtrl::SetDefaults() {
  m_fullScreen = false;
  m_enableContextMenu = true;
  m_mute = false;
  m_volume = kMaxVolume;
  m_channelUrl.clear();
  m_autoStart = true;
  m_controlWnd = true;
  m_waitingPage = m_defaultWaitingPage;
  m_state = 0;
}

// ---- Persistence ----

void CZEPTRACTRLCtrl::ExchangeProperties(CPropExchange& px) {
  long version = ctrl::kPersistVersion;
  px.ExchangeVersion(&version, ctrl::kPersistVersion);
  // The control has no stock properties.
  px.ExchangeString(L"ChannelUrl", &m_channelUrl);
  px.ExchangeString(L"WaitingPage", &m_waitingPage);
  px.ExchangeBool(L"FullScreen", &m_fullScreen);
  px.ExchangeBool(L"EnableContextMenu", &m_enableContextMenu);
  px.ExchangeBool(L"Mute", &m_mute);
  px.ExchangeBool(L"AutoStart", &m_autoStart);
  px.ExchangeBool(L"ControlWnd", &m_controlWnd);
  // A local takes the loaded volume so that it is clamped before it reaches the member: a stored
  // 250 becomes 100.
  double volume = m_volume;
  if (px.ExchangeDouble(L"Volume", &volume) && px.IsLoading()) m_volume = std::clamp(volume, 0.0, kMaxVolume);
  long state = 0;
  px.ExchangeLong(L"State", &state);  // kept for the stored form; always 0
  m_state = 0;
}

HRESULT CZEPTRACTRLCtrl::InitNew() {
  if (!OwnerCalls().IsOwnerThread()) return RPC_E_WRONG_THREAD;
  if (IsClosed()) return E_UNEXPECTED;
  SetDefaults();
  ApplyAll();
  // ApplyAll sets the modified flag through OnWaitingPageChanged, so the flag is cleared after it;
  // Load does the same.
  m_modified = false;
  return S_OK;
}

HRESULT CZEPTRACTRLCtrl::Load(IQKPropertyBag* bag) {
  if (!bag) return E_POINTER;
  if (!OwnerCalls().IsOwnerThread()) return RPC_E_WRONG_THREAD;
  if (IsClosed()) return E_UNEXPECTED;
  CPropExchange px(bag, true);
  ExchangeProperties(px);
  ApplyAll();
  m_modified = false;
  return S_OK;
}

// Unlike Load, this has no closed check, so the values can still be written after Close. Without
// clearDirty the control stays modified.
HRESULT CZEPTRACTRLCtrl::Save(IQKPropertyBag* bag, BOOL clearDirty) {
  if (!bag) return E_POINTER;
  if (!OwnerCalls().IsOwnerThread()) return RPC_E_WRONG_THREAD;
  CPropExchange px(bag, false);
  ExchangeProperties(px);
  if (clearDirty) m_modified = false;
  return S_OK;
}

HRESULT CZEPTRACTRLCtrl::IsDirty() { return m_modified ? S_OK : S_FALSE; }

// Calls the bar directly instead of OnVolumeChanged, which would set m_mute to false and lose a
// loaded mute. Replay comes last, so a play starts with the other settings already handed over.
void CZEPTRACTRLCtrl::ApplyAll() {
  if (PlayerExists()) m_bar.SetFullScreen(m_fullScreen);
  m_bar.SetContextMenuEnabled(m_enableContextMenu);
  if (PlayerExists()) m_bar.SetVolume(m_volume);
  if (PlayerExists()) m_bar.SetMute(m_mute);
  OnWaitingPageChanged();
  if (PlayerExists() && m_autoStart) Replay();
}

// ---- Properties and their change handlers ----

void CZEPTRACTRLCtrl::SetFullScreen(bool value) {
  m_fullScreen = value;
  OnFullScreenChanged();
}

void CZEPTRACTRLCtrl::SetEnableContextMenu(bool value) {
  m_enableContextMenu = value;
  OnEnableContextMenuChanged();
}

void CZEPTRACTRLCtrl::SetMute(bool value) {
  m_mute = value;
  OnMuteChanged();
}

bool CZEPTRACTRLCtrl::SetVolume(double value) {
  // NaN would pass through std::clamp unchanged, since its comparisons are false, so it is refused
  // before anything is stored. Otherwise -5 gives 0 and 130 gives 100.
  if (std::isnan(value)) return false;
  m_volume = std::clamp(value, 0.0, kMaxVolume);
  OnVolumeChanged();
  return true;
}

void CZEPTRACTRLCtrl::SetChannelUrl(const std::wstring& value) {
  m_channelUrl = value;
  OnChannelUrlChanged();
}

void CZEPTRACTRLCtrl::SetAutoStart(bool value) {
  m_autoStart = value;
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::SetControlWnd(bool value) {
  m_controlWnd = value;
  OnControlWndChanged();
}

void CZEPTRACTRLCtrl::SetWaitingPage(const std::wstring& value) {
  m_waitingPage = value;
  OnWaitingPageChanged();
}

void CZEPTRACTRLCtrl::OnFullScreenChanged() {
  if (PlayerExists()) m_bar.SetFullScreen(m_fullScreen);
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::OnEnableContextMenuChanged() {
  m_bar.SetContextMenuEnabled(m_enableContextMenu);
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::OnMuteChanged() {
  if (PlayerExists()) m_bar.SetMute(m_mute);
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::OnVolumeChanged() {
  // Setting a volume also unmutes, even when the number stays the same: muted at 50, a step up
  // gives 60 with the sound on.
  m_mute = false;
  if (PlayerExists()) {
    m_bar.SetMute(false);
    m_bar.SetVolume(m_volume);
  }
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::OnChannelUrlChanged() {
  // With AutoStart on and a player present, a new address replaces the running play at once;
  // otherwise it waits for a later start.
  if (PlayerExists() && m_autoStart) Replay();
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::OnControlWndChanged() {
  m_bar.ShowBar(m_controlWnd);
  if (m_hwnd) {
    RECT rc{};
    GetClientRect(m_hwnd, &rc);
    // Showing or hiding the bar changes the play area but not the control's size, so no WM_SIZE
    // comes and the layout is redone here.
    Layout(rc.right - rc.left, rc.bottom - rc.top);
  }
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::OnWaitingPageChanged() {
  // The accepted form replaces what was set, so a refused value reads back as the default page and
  // is saved that way.
  m_waitingPage = AcceptWaitingPage(m_waitingPage, ModuleFolder());
  if (m_browser) m_browser->Navigate(m_waitingPage);
  ShowWaitingText();
  SetModifiedFlag();
}

void CZEPTRACTRLCtrl::ShowWaitingText() {
  if (!m_browser) return;
  const WaitingText& text = m_bar.GetWaitingText();
  m_browser->ShowWaitingText(text.state, text.hint);
}

// ---- Methods ----

bool CZEPTRACTRLCtrl::Replay() {
  // The waiting page comes up before Play is tried, so it is already in view if Play fails. After
  // a success it stays until the bar sends kCommandHideWaitingPage.
  m_bar.Stop();
  ShowWaitingPage(true);
  if (FAILED(m_bar.Play(m_channelUrl.c_str()))) {
    ReportStop(false);  // the play before is stopped all the same
    return false;
  }
  m_playStarted = true;
  FireEvent(ctrl::DISPID_ONSTART, {});
  return true;
}

bool CZEPTRACTRLCtrl::Start() { return Replay(); }

bool CZEPTRACTRLCtrl::Stop() {
  m_bar.Stop();
  ShowWaitingPage(true);
  // OnStop is raised even when no play was running. It comes before WatchLeave, which may call the
  // host's OnLeaveDone at once.
  ReportStop(true);
  WatchLeave();
  return true;
}

void CZEPTRACTRLCtrl::ReportStop(bool always) {
  if (!m_playStarted && !always) return;
  // Cleared before the event, so a handler that calls Start from OnStop does not have its new mark
  // overwritten.
  m_playStarted = false;
  FireEvent(ctrl::DISPID_ONSTOP, {});
}

void CZEPTRACTRLCtrl::WatchLeave() {
  IBarSession* session = m_bar.GetSession();
  m_leaveWatched = session != nullptr && session->IsLeaving();
  // With no session, or nothing leaving, no OnLeft is awaited, so the host is told now; otherwise
  // OnLeft tells it.
  if (!m_leaveWatched && m_hostSink) m_hostSink->OnLeaveDone();
}

void CZEPTRACTRLCtrl::OnLeft() {
  // Only a leave that WatchLeave is waiting for is passed on, and clearing the flag first gives
  // the host one OnLeaveDone for it.
  if (!m_leaveWatched) return;
  m_leaveWatched = false;
  if (m_hostSink) m_hostSink->OnLeaveDone();
}

// ---- The host window's link ----

HRESULT CZEPTRACTRLCtrl::SetHostSink(IPlayerHostSink* sink) {
  if (!OwnerCalls().IsOwnerThread()) return RPC_E_WRONG_THREAD;
  // The sink is a plain pointer with no reference taken here, so the host must keep it alive until
  // it sets null or the control closes.
  m_hostSink = IsClosed() ? nullptr : sink;
  return IsClosed() ? E_UNEXPECTED : S_OK;
}

HRESULT CZEPTRACTRLCtrl::IsOverPicture(POINT screen, BOOL* over) {
  if (over == nullptr) return E_POINTER;
  *over = FALSE;
  if (!OwnerCalls().IsOwnerThread()) return RPC_E_WRONG_THREAD;
  HWND player = PlayerExists() ? m_bar.GetPlayer()->Window() : nullptr;
  HWND page = m_browser ? m_browser->Window() : nullptr;
  // Right and bottom edges are outside: a window from 0 to 640 holds x = 639 but not 640. So
  // whichever of the two is shrunk to nothing never matches.
  for (HWND window : {player, page}) {
    RECT r{};
    if (window != nullptr && GetWindowRect(window, &r) && screen.x >= r.left && screen.x < r.right &&
        screen.y >= r.top && screen.y < r.bottom)
      *over = TRUE;
  }
  return S_OK;
}

void CZEPTRACTRLCtrl::ShowPictureState(bool shown) {
  // Repeats are dropped, so the host hears only changes.
  if (shown == m_pictureShown) return;
  m_pictureShown = shown;
  if (m_hostSink) m_hostSink->OnPictureShown(shown);
}

// ---- Layout and the waiting page ----

RECT CZEPTRACTRLCtrl::PlayArea() const {
  RECT rc{};
  if (m_hwnd) GetClientRect(m_hwnd, &rc);
  // Held at rc.top, so a client area lower than the bar gives an empty height, not a negative one.
  if (m_controlWnd) rc.bottom = std::max(rc.top, rc.bottom - ctrl::kBarHeight);
  return rc;
}

void CZEPTRACTRLCtrl::ShowWaitingPage(bool visible) {
  m_waitingPageVisible = visible;
  ShowPictureState(!visible && PlayerExists());
  if (!m_browser || !m_browser->Window()) return;
  const RECT r = PlayArea();
  HWND player = PlayerExists() ? m_bar.GetPlayer()->Window() : nullptr;
  if (visible) {
    // The browser is made larger than the play area by the border on each side, so its edge falls
    // outside. With a border of 2, a 640 by 400 area at 0,0 gives a window at -2,-2 of 644 by 404.
    MoveTo(m_browser->Window(), r.left - ctrl::kBrowserBorder, r.top - ctrl::kBrowserBorder,
           r.right - r.left + 2 * ctrl::kBrowserBorder, r.bottom - r.top + 2 * ctrl::kBrowserBorder);
    MoveTo(player, 0, 0, 0, 0);
  } else {
    MoveTo(player, r.left, r.top, r.right - r.left, r.bottom - r.top);
    MoveTo(m_browser->Window(), 0, 0, 0, 0);
  }
}

void CZEPTRACTRLCtrl::Layout(int width, int height) {
  // The height above the bar, which is also the bar's top. With a bar of 40 and a height of 480,
  // the picture gets 440 and the bar the last 40; with ControlWnd off, d is 480 and the bar gets
  // 0.
  const int d = m_controlWnd ? std::max(height - ctrl::kBarHeight, 0) : height;
  if (m_waitingPageVisible) {
    if (m_browser)
      MoveTo(m_browser->Window(), -ctrl::kBrowserBorder, -ctrl::kBrowserBorder, width + 2 * ctrl::kBrowserBorder,
             d + 2 * ctrl::kBrowserBorder);
  } else if (PlayerExists()) {
    MoveTo(m_bar.GetPlayer()->Window(), 0, 0, width, d);
  }
  MoveTo(m_bar.GetSafeHwnd(), 0, d, width, height - d);
  // The bar's own layout gives the player the play area; while the waiting
  // page shows, the player stays shrunk (its video window would otherwise
  // stand over the page, whatever the order of the two windows).
  if (m_waitingPageVisible && m_browser && PlayerExists()) MoveTo(m_bar.GetPlayer()->Window(), 0, 0, 0, 0);
}

// ---- Window ----

int CZEPTRACTRLCtrl::OnCreate(HWND hwnd) {
  m_hwnd = hwnd;
  m_bar.SetPlayerEvents(this);  // until the window goes
  m_bar.Create(hwnd);  // without a player the control carries on alone
  if (PlayerExists()) {
    m_bar.SetVolume(m_volume);
    m_bar.SetMute(m_mute);
    m_bar.SetFullScreen(m_fullScreen);
  }
  m_bar.SetContextMenuEnabled(m_enableContextMenu);
  // The browser does not exist yet, so ShowWaitingPage, called from Replay, only sets its flag and
  // the picture state here. The page itself is loaded further down.
  if (PlayerExists() && m_autoStart) Replay();
  m_bar.ShowBar(m_controlWnd);
  m_bar.SetContextMenuEnabled(m_enableContextMenu);
  m_browser = CreateWebBrowser(hwnd, ctrl::IDC_BROWSER, ctrl::kBrowserWindowName);
  // Answering WM_CREATE with -1 makes the window's creation fail, so the control needs a browser
  // though it can do without a player.
  if (!m_browser) return -1;
  m_browser->Navigate(m_waitingPage);
  ShowWaitingText();
  return 0;
}

void CZEPTRACTRLCtrl::OnDestroy() {
  // The host's sink goes first, so nothing below calls the host. WM_DESTROY reaches a parent
  // before its children are destroyed, so the player can still be closed in order: events cut,
  // play stopped, player closed, then the session.
  m_hostSink = nullptr;
  m_bar.SetPlayerEvents(nullptr);
  m_bar.Stop();
  if (IMediaPlayer* player = m_bar.GetPlayer()) player->Close();
  m_bar.CloseSession();
  m_browser.reset();
  m_hwnd = nullptr;
}

void CZEPTRACTRLCtrl::OnClose() {
  m_hostSink = nullptr;
  // A control that never had a window still ends its play and its session.
  if (!ControlWindow()) {
    m_bar.Stop();
    m_bar.CloseSession();
  }
}

LRESULT CZEPTRACTRLCtrl::OnControlCommand(WPARAM command) {
  switch (command) {
    case bar::kCommandStart:
      Start();
      break;
    case bar::kCommandStop:
      Stop();
      break;
    case bar::kCommandMute:
      SetMute(!m_mute);
      break;
    case bar::kCommandVolumeUp:
      // From 95 a step up gives 100, and from 5 a step down gives 0. Both go through SetVolume, so
      // even a step down unmutes.
      SetVolume(std::min(m_volume + kVolumeStep, kMaxVolume));
      break;
    case bar::kCommandVolumeDown:
      SetVolume(std::max(m_volume - kVolumeStep, 0.0));
      break;
    case bar::kCommandHideWaitingPage:
      ShowWaitingPage(false);
      break;
    case bar::kCommandShowWaitingPage:
      // The play ended by itself.
      ShowWaitingPage(true);
      // After Stop, m_playStarted is already false, so a late command from that play raises no
      // second OnStop.
      ReportStop(false);
      break;
    case bar::kCommandWaitingText:
      ShowWaitingText();
      break;
    case bar::kCommandChannelName:
      if (m_hostSink) m_hostSink->OnChannelNameChanged(m_bar.GetChannelName().c_str());
      break;
    default:
      break;
  }
  return 0;
}

void CZEPTRACTRLCtrl::OnPlayerMouseUp(short button, short, long, long) {
  if (!(button & ctrl::kRightButton) || !m_enableContextMenu) return;
  POINT at{};
  GetCursorPos(&at);
  m_bar.ShowContextMenu(at);
  // Marked after ShowContextMenu returns, so time spent in that call does not count in the gap
  // OnRightButtonUp measures.
  m_playerRightUpSeen = true;
  m_playerRightUpTick = GetTickCount();
}

void CZEPTRACTRLCtrl::OnPlayerDoubleClick(short button, short, long, long) {
  if (button & ctrl::kLeftButton) ToggleFullScreen();
}

bool CZEPTRACTRLCtrl::CurrentFullScreen() {
  bool now = false;
  if (IMediaPlayer* player = m_bar.GetPlayer())
    if (SUCCEEDED(player->GetFullScreen(&now))) m_fullScreen = now;
  return m_fullScreen;
}

void CZEPTRACTRLCtrl::ToggleFullScreen() {
  // Starts from the player's own mode: if the player left full screen by itself while the member
  // still said true, the toggle enters full screen again instead of asking to leave it.
  m_fullScreen = !CurrentFullScreen();
  m_bar.SetFullScreen(m_fullScreen);
}

// The unsigned tick difference stays right when GetTickCount wraps: 0 less 0xFFFFFFFF is 1, still
// within the limit. m_playerRightUpSeen keeps the initial tick of 0 from counting as a release.
void CZEPTRACTRLCtrl::OnRightButtonUp() {
  if (!m_enableContextMenu) return;
  // The player reports the same release as its MouseUp: one menu for both.
  if (m_playerRightUpSeen && static_cast<uint32_t>(GetTickCount() - m_playerRightUpTick) <= 1) return;
  POINT at{};
  GetCursorPos(&at);
  m_bar.ShowContextMenu(at);
}

void CZEPTRACTRLCtrl::OnPaint(HWND hwnd) {
  PAINTSTRUCT ps{};
  // BeginPaint and EndPaint run even when nothing is drawn, because they validate the update
  // region; without them Windows would keep sending WM_PAINT.
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc && !PlayerExists()) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    TextOutW(dc, rc.left, rc.top, ctrl::kPlaceholderText, static_cast<int>(std::wcslen(ctrl::kPlaceholderText)));
  }
  EndPaint(hwnd, &ps);
}

LRESULT CZEPTRACTRLCtrl::OnWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(hwnd);
    case WM_SIZE:
      Layout(LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_ERASEBKGND:
      // Answering 1 says the background is done, so it is not erased behind the player.
      if (PlayerExists()) return 1;
      break;
    case WM_PAINT:
      OnPaint(hwnd);
      return 0;
    case WM_RBUTTONUP:
      OnRightButtonUp();
      break;
    case WM_LBUTTONDBLCLK:
      ToggleFullScreen();
      break;
    case WM_DESTROY:
      OnDestroy();
      break;
    case bar::WM_CONTROL_COMMAND:
      return OnControlCommand(wParam);
    default:
      // This message number is known only at run time, so it cannot be a case label. The test
      // against 0 keeps an unset number from matching WM_NULL.
      if (message != 0 && message == CUIVolumeControl::VolumeChangedMessage()) {
        // lParam is the address of a double, so the message must be sent, not posted, and the
        // value must live until the call returns.
        if (lParam) SetVolume(*reinterpret_cast<const double*>(lParam));
        return 0;
      }
      break;
  }
  return CControlBase::OnWindowMessage(hwnd, message, wParam, lParam);
}
