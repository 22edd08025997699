/*
 * Ties together the kernel session, the media player and the control window. Play opens a channel
 * and starts the session; when the session reports that it plays, its URL goes to the player,
 * while errors and stops reset the buttons and texts. A timer polls the session each second and
 * rebuilds the status and waiting texts from its state and the stored errors. Clicks on play, stop
 * and mute are not carried out here but sent to the control window as commands. The constructor
 * opens the session, Create adds the window and player, and the destructor closes the session
 * before it drops the player.
 */
#include "zeptractrl/bar/controldlg.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/ui/resource.h"
#include "platform/win32/paths.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/barmenu.h"
#include "zeptractrl/bar/fileversion.h"
#include "zeptractrl/bar/linkopener.h"
#include "zeptractrl/bar/statustext.h"
#include "zeptractrl/dialogs/dialogrows.h"
#include "zeptractrl/dialogs/programlistdlg.h"

namespace {

constexpr wchar_t kBarClass[] = L"ZepControlBar";
constexpr COLORREF kStatusColour = RGB(255, 255, 255);

void RegisterBarClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    // The once flag covers only this copy of the code; the query covers a class already registered
    // under this name, for which RegisterClassW would fail.
    if (GetClassInfoW(platform::ui::ThisModuleInstance(), kBarClass, &wc)) return;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.lpszClassName = kBarClass;
    RegisterClassW(&wc);
  });
}

// The folder of the module this code is built into, ending with its
// separator.
std::wstring ControlModuleFolder() {
  // The address of a static in this code identifies the module that contains it, so the result
  // does not depend on which program loaded the control.
  static const char anchor = 0;
  return platform::ModuleFolderOf(&anchor);
}

// Accepts a null window, so Layout can run before the items exist. Edges become a size:
// kPlayButton {3, 2, 30, 29} is moved to 3, 2 with 27 by 27 pixels.
void MoveTo(HWND hwnd, const RECT& r) {
  if (hwnd) MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// The player takes whole numbers from 0 to 100; a value outside (or not a
// number) never reaches the integer conversion.
long PlayerVolume(double v) {
  // NaN compares false with both bounds and would reach the cast, so it has its own test.
  // Fractions are cut, not rounded: 99.9 gives 99.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 100) return 100;
  return static_cast<long>(v);
}

}  // namespace

CControlDlg::CControlDlg(std::unique_ptr<IBarSession> session) : m_session(std::move(session)) {
  RegisterBarClass();
  // The session has this bar as its event sink from here on, before a window or player exists, so
  // the event handlers must allow for both being null.
  if (m_session) m_session->Open(ControlModuleFolder().c_str(), this);
  TakeLiveUpdateSlot(this);
}

// The timer and the session go first because both call into the bar and, through it, the player.
CControlDlg::~CControlDlg() {
  ReleaseLiveUpdateSlot(this);
  if (GetSafeHwnd()) KillTimer(GetSafeHwnd(), bar::kStatusTimer);
  // The control closes the session when its window goes; a bar destroyed
  // without that still leaves no session polling into it.
  CloseSession();
  m_liveUpdate.reset();
  DestroyPlayer();
}

void CControlDlg::DestroyPlayer() {
  // Detached first, so that nothing the player raises while it is released reaches the bar.
  if (m_player) m_player->SetEvents(nullptr);
  m_player.reset();
}

HWND CControlDlg::ControlWindow() const { return m_controlWindow; }

bool CControlDlg::Create(HWND controlWindow) {
  m_owner.Check("CControlDlg::Create");
  if (GetSafeHwnd() || !controlWindow) return false;
  // Stored before anything is created: OnCreate makes the player a child of it and Layout measures
  // it.
  m_controlWindow = controlWindow;
  // Starts hidden and with no size. Layout moves the player and the bar's items, but not this
  // window.
  if (!CreateAndAttach(kBarClass, platform::ui::ThisModuleInstance(), WS_CHILD | WS_CLIPCHILDREN, RECT{0, 0, 0, 0},
                       controlWindow, static_cast<UINT>(bar::IDD_CONTROL_BAR))) {
    m_controlWindow = nullptr;
    return false;
  }
  if (!OnCreate()) {
    DestroyPlayer();
    DestroyWindow();
    // With the control window forgotten, Layout and SendControlCommand do nothing again.
    m_controlWindow = nullptr;
    return false;
  }
  BindLiveUpdate();
  return true;
}

bool CControlDlg::OnCreate() {
  HINSTANCE module = platform::ui::ThisModuleInstance();
  HWND self = GetSafeHwnd();
  m_background.Load(module, bar::IDB_BACKGROUND);
  // The player is a sibling of the bar, so hiding the bar leaves the picture up and Layout can
  // give it the freed strip. This is the only step here whose failure makes Create fail.
  m_player = CreateMediaPlayer(m_controlWindow, bar::IDC_PLAYER, bar::kPlayerWindowName);
  if (!m_player) return false;
  m_player->SetEvents(this);
  m_player->PutStretchToFit(true);
  m_player->PutUiMode(L"none");
  m_player->PutEnableContextMenu(false);

  m_playButton.LoadPicture(module, bar::IDB_PLAY);
  m_stopButton.LoadPicture(module, bar::IDB_STOP);
  m_soundOnButton.LoadPicture(module, bar::IDB_SOUND_ON);
  m_soundOffButton.LoadPicture(module, bar::IDB_SOUND_OFF);
  m_playButton.Create(WS_VISIBLE, self, bar::IDC_PLAY);
  m_stopButton.Create(WS_VISIBLE, self, bar::IDC_STOP);
  // The two sound buttons share one id and one place, so a click on either sends the same mute
  // command; SetMute swaps which one shows. The sound-on button starts visible to match m_muted
  // being false.
  m_soundOnButton.Create(WS_VISIBLE, self, bar::IDC_MUTE);
  m_soundOffButton.Create(0, self, bar::IDC_MUTE);

  m_volume.LoadPictures();
  m_volume.Create(WS_VISIBLE, RECT{0, 0, 0, 0}, self, bar::IDC_VOLUME);
  SetTimer(self, bar::kStatusTimer, bar::kStatusPeriod, nullptr);
  // The items have no place yet. While the bar is hidden this call places only the player, and
  // ShowBar lays out the rest later.
  Layout();
  return true;
}

void CControlDlg::BindLiveUpdate() {
  // The constructor tried to take the slot; a bar that did not get it keeps m_liveUpdate null.
  if (!HoldsLiveUpdateSlot(this)) return;
  m_liveUpdate = BindLiveUpdateControl(GetSafeHwnd(), static_cast<int>(bar::IDC_LIVE_UPDATE));
  if (m_liveUpdate) m_liveUpdate->WMLive(kLiveUpdateProductId, ControlFileVersionText(), false);
}

void CControlDlg::Layout() {
  m_owner.Check("CControlDlg::Layout");
  if (!m_controlWindow) return;
  RECT client{};
  GetClientRect(m_controlWindow, &client);
  // Sizes come from the control window, not the bar. In a client area of 400 by 300 the player
  // gets 400 by 268 above a visible bar, and the full 300 when the bar is hidden.
  const LONG w = client.right - client.left, h = client.bottom - client.top;
  if (m_barVisible) {
    if (m_player) MoveTo(m_player->Window(), RECT{0, 0, w, h - bar::kBarHeight});
    MoveTo(m_playButton.GetSafeHwnd(), bar::kPlayButton);
    MoveTo(m_stopButton.GetSafeHwnd(), bar::kStopButton);
    MoveTo(m_soundOnButton.GetSafeHwnd(), bar::kMuteButton);
    MoveTo(m_soundOffButton.GetSafeHwnd(), bar::kMuteButton);
    MoveTo(m_volume.GetSafeHwnd(), bar::kVolumeSlider);
  } else if (m_player) {
    MoveTo(m_player->Window(), RECT{0, 0, w, h});
  }
  if (GetSafeHwnd()) InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
}

// For a bar of 500 by 32 and top 10 this gives {140, 10, 480, 27}. Drawing uses top 10 and
// invalidation top 5, so the repainted area starts a little above the text.
RECT CControlDlg::StatusRect(int top) const {
  RECT rc{};
  if (GetSafeHwnd()) GetClientRect(GetSafeHwnd(), &rc);
  return RECT{bar::kStatusLeft, top, rc.right - bar::kStatusRightMargin, rc.bottom - bar::kStatusBottomMargin};
}

// All the bar's own drawing happens here, the text included. A changed text therefore shows only
// after an invalidation that asks for erasing.
void CControlDlg::OnEraseBackground(HDC dc) {
  if (!m_barVisible || !dc) return;
  RECT rc{};
  GetClientRect(GetSafeHwnd(), &rc);
  m_background.DrawThreeSlice(dc, rc, 0, bar::kBackgroundLeft, bar::kBackgroundMiddle, bar::kBackgroundRight,
                              bar::kBarHeight);
  RECT text = StatusRect(bar::kStatusTop);
  // A stock font is not deleted, but the caller's font must go back into the device context at the
  // end.
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetTextColor(dc, kStatusColour);
  SetBkMode(dc, TRANSPARENT);
  // DT_NOPREFIX draws an ampersand in a channel or program name as it is; a text too long for the
  // line ends in an ellipsis.
  DrawTextW(dc, m_statusText.c_str(), static_cast<int>(m_statusText.size()), &text,
            DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (oldFont) SelectObject(dc, oldFont);
}

void CControlDlg::UpdateStatusText() {
  m_owner.Check("CControlDlg::UpdateStatusText");
  // The counter is 0 after Play, so the program is copied at once and then at 20, 40 and so on,
  // about every 20 seconds on the timer. Without a channel it is set to -1 and raised to 0 below,
  // so the next update tries again.
  if (m_tickCounter % bar::kProgramRefreshUpdates == 0) {
    IBarChannel* channel = CurrentChannel();
    if (channel) {
      BarProgram entry;
      // A negative index means that nothing is on now; the empty entry keeps the previous title
      // from staying in the text.
      if (channel->GetCurrentProgram(&entry) < 0) entry = BarProgram{};
      m_currentProgram = std::move(entry);
    } else {
      m_tickCounter = -1;
    }
  }
  ++m_tickCounter;
  // State 0 also stands for having no session. The text is chosen in this order: a player error in
  // states 2 to 4, a kernel error in state 0, nothing before the first play, and otherwise the
  // state. Right after a successful Play the session may still say 0, which is shown as 2.
  const int32_t state = m_session ? m_session->GetState() : 0;
  const int32_t progress = (m_session && (state == 3 || state == 4)) ? m_session->GetProgress() : 0;
  // A play just asked for is connecting until the session's first poll.
  const int32_t shown = state == 0 && m_playing ? 2 : state;
  // A player error stands for the session's state only while the session
  // still tries to play.
  const bool sessionPlays = state == 2 || state == 3 || state == 4;
  // A play the kernel gave up shows why until the user plays or stops.
  if (sessionPlays && !m_playerError.empty())
    m_statusText = BuildPlayerErrorText(m_channelName, m_currentProgram.title, m_playerError);
  else if (state == 0 && !m_kernelError.empty())
    m_statusText = BuildPlayerErrorText(m_channelName, m_currentProgram.title, m_kernelError);
  else if (!m_started && state == 0)
    m_statusText.clear();  // nothing asked yet: no state to tell
  else
    m_statusText = BuildStatusText(shown, m_channelName, m_currentProgram.title, progress);
  // A stored problem counts only in state 0; in other states it is passed over but kept. This
  // takes the session's real state, not the one adjusted for the status text.
  const WaitingText waiting =
      state == 0 && !m_problemText.state.empty() ? m_problemText
                                                 : BuildWaitingText(state, m_started || state != 0, m_playing);
  // The control hears of a change, not of every tick. The new text is stored before the send, so a
  // handler that calls GetWaitingText gets it.
  if (waiting != m_waitingText) {
    m_waitingText = waiting;
    SendControlCommand(bar::kCommandWaitingText);
  }
  if (GetSafeHwnd()) {
    const RECT dirty = StatusRect(bar::kStatusInvalidTop);
    InvalidateRect(GetSafeHwnd(), &dirty, TRUE);
  }
}

IBarChannel* CControlDlg::CurrentChannel() const { return m_session ? m_session->GetCurrentChannel() : nullptr; }

// The checked button is also the disabled one: Play while playing, Stop otherwise.
void CControlDlg::SetButtonsPlaying(bool playing) {
  m_playButton.SetCheck(playing ? TRUE : FALSE);
  if (m_playButton.GetSafeHwnd()) EnableWindow(m_playButton.GetSafeHwnd(), playing ? FALSE : TRUE);
  m_stopButton.SetCheck(playing ? FALSE : TRUE);
  if (m_stopButton.GetSafeHwnd()) EnableWindow(m_stopButton.GetSafeHwnd(), playing ? TRUE : FALSE);
}

HRESULT CControlDlg::Play(const wchar_t* address) {
  m_owner.Check("CControlDlg::Play");
  if (!m_session) return E_FAIL;
  // Stays set even if this play fails, which lets the status text tell a state from now on. The
  // old errors go before the address is tried, so only this play's problem can show.
  m_started = true;
  ClearPlayerError();
  m_kernelError.clear();
  m_problemText = WaitingText{};
  IBarChannel* channel = m_session->OpenChannelUrl(address);
  if (!channel) {
    // Said on the bar and the waiting page, instead of "Connecting" for
    // ever or a bare "Stopped".
    const bool empty = address == nullptr || *address == L'\0';
    // The state line of the waiting text doubles as the kernel error, so the bar and the waiting
    // page give the same reason.
    m_problemText = AddressWaitingText(empty);
    m_kernelError = m_problemText.state;
    // The channel played before is not the one asked for: nothing names it.
    ForgetChannel();
    UpdateStatusText();
    return E_FAIL;
  }
  channel->StartAllQueries();
  SetButtonsPlaying(true);
  if (!m_session->PlayChannel(channel)) return E_FAIL;
  m_playing = true;
  // Zero makes the update below copy the current program now instead of at the next multiple of
  // 20.
  m_tickCounter = 0;
  UpdateStatusText();
  return S_OK;
}

HRESULT CControlDlg::Stop() {
  m_owner.Check("CControlDlg::Stop");
  StopPlay();
  UpdateStatusText();
  return S_OK;
}

void CControlDlg::StopPlay() {
  // Cleared before the player and the session are told to stop, so a player error raised meanwhile
  // is ignored by OnPlayerError.
  m_playing = false;
  m_openedUrl.clear();
  m_playerPlaying = false;
  ClearPlayerError();
  m_kernelError.clear();
  m_problemText = WaitingText{};
  if (m_player && m_player->HasControls()) m_player->Stop();
  if (m_session) m_session->Stop();
  SetButtonsPlaying(false);
}

HRESULT CControlDlg::OpenUrl(const std::wstring& url) {
  m_owner.Check("CControlDlg::OpenUrl");
  if (!m_player || !m_player->HasControls()) return E_FAIL;
  ClearPlayerError();
  m_player->PutURL(url);
  m_openedUrl = url;
  // The new stream does not count as playing until the player says so; otherwise OnPlaying could
  // take the old stream's state for this URL.
  m_playerPlaying = false;
  // Put again for each stream from the remembered choice, which may date from before the player
  // existed.
  m_player->PutMute(m_muted);
  m_player->Play();
  return S_OK;
}

// The player gets a whole number in range, the slider the value as given: 45.7 becomes 45 for the
// player only.
void CControlDlg::SetVolume(double volume) {
  m_owner.Check("CControlDlg::SetVolume");
  if (m_player) m_player->PutVolume(PlayerVolume(volume));
  m_volume.SetValue(volume);
}

void CControlDlg::SetMute(bool mute) {
  m_owner.Check("CControlDlg::SetMute");
  if (m_player) m_player->PutMute(mute);
  m_muted = mute;
  if (m_soundOffButton.GetSafeHwnd()) ShowWindow(m_soundOffButton.GetSafeHwnd(), mute ? SW_SHOW : SW_HIDE);
  if (m_soundOnButton.GetSafeHwnd()) ShowWindow(m_soundOnButton.GetSafeHwnd(), mute ? SW_HIDE : SW_SHOW);
}

void CControlDlg::SetFullScreen(bool fullScreen) {
  m_owner.Check("CControlDlg::SetFullScreen");
  if (m_player) m_player->PutFullScreen(fullScreen);  // a refusal is ignored
}

bool CControlDlg::GetFullScreen() {
  m_owner.Check("CControlDlg::GetFullScreen");
  bool fullScreen = false;
  // No player, or one that refuses to answer, counts as not in full screen, so the menu command
  // then asks for full screen.
  if (!m_player || FAILED(m_player->GetFullScreen(&fullScreen))) return false;
  return fullScreen;
}

void CControlDlg::ShowBar(bool visible) {
  m_owner.Check("CControlDlg::ShowBar");
  // Set before Layout, which reads it to decide whether the player shares the area with the bar.
  m_barVisible = visible;
  if (GetSafeHwnd()) ShowWindow(GetSafeHwnd(), visible ? SW_SHOW : SW_HIDE);
  Layout();
}

void CControlDlg::ShowContextMenu(POINT at) {
  m_owner.Check("CControlDlg::ShowContextMenu");
  if (!m_contextMenuEnabled || !GetSafeHwnd()) return;
  ContextMenuState state;
  state.fullScreen = GetFullScreen();
  state.hasChannel = CurrentChannel() != nullptr;
  state.playing = m_playing;
  state.muted = m_muted;
  // Titles keep the order of m_links, because OnCommand finds a link's URL by the same index.
  for (const auto& link : m_links) state.linkTitles.push_back(link.first);
  HMENU menu = BuildContextMenu(state);
  if (!menu) return;
  // The choice comes as a WM_COMMAND to this window rather than as the return value, so the menu
  // can be destroyed once tracking ends.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, GetSafeHwnd(), nullptr);
  DestroyMenu(menu);
}

void CControlDlg::CloseSession() {
  m_owner.Check("CControlDlg::CloseSession");
  if (!m_session) return;
  // The member is emptied before Close, so a call that comes back meanwhile finds no session:
  // CurrentChannel gives null and Play fails. A second CloseSession does nothing.
  std::unique_ptr<IBarSession> session = std::move(m_session);
  session->Close();
}

void CControlDlg::SendControlCommand(WPARAM command) {
  // Sent, not posted: the control handles the command before this returns and may call back into
  // the bar, so the fields it could read must be up to date first.
  if (m_controlWindow) SendMessageW(m_controlWindow, bar::WM_CONTROL_COMMAND, command, 0);
}

void CControlDlg::ShowInformationDialog() {
  // The channel only decides whether the dialog opens. What it shows are the copies made by
  // OnChannelInfo and OnNowStatus.
  if (!CurrentChannel()) return;
  ChannelAttributeTexts c;
  c.id = m_channelId;
  c.name = m_channelName;
  c.provider = m_provider;
  c.language = m_language;
  c.content = m_content;
  c.description = m_description;
  c.clientCount = m_clientCount;
  c.isp = m_isp;
  m_attributeDlg.SetAttributes(BuildAttributeRows(c));
  m_attributeDlg.DoModal(GetSafeHwnd());
}

void CControlDlg::ShowProgramDialog() {
  IBarChannel* channel = CurrentChannel();
  if (!channel) return;
  CProgramListDlg dlg;
  // Read from the channel at this moment, unlike the information dialog. The null argument asks
  // for the index alone, which is -1 when nothing is on.
  dlg.SetPrograms(channel->GetPrograms(), channel->GetCurrentProgram(nullptr));
  dlg.DoModal(GetSafeHwnd());
}

void CControlDlg::OnCommand(UINT id) {
  switch (id) {
    case bar::IDC_PLAY:
      SendControlCommand(bar::kCommandStart);
      return;
    case bar::IDC_STOP:
      SendControlCommand(bar::kCommandStop);
      return;
    case bar::IDC_MUTE:
      SendControlCommand(bar::kCommandMute);
      return;
    case bar::ID_INFORMATIONS:
      ShowInformationDialog();
      return;
    case bar::ID_PROGRAM_PARADE:
      ShowProgramDialog();
      return;
    case bar::ID_ABOUT:
      m_aboutDlg.DoModal(GetSafeHwnd());
      return;
    case bar::ID_UPDATE_INFORMATIONS:
      if (IBarChannel* channel = CurrentChannel()) channel->StartAllQueries();
      return;
    case bar::ID_FULL_SCREEN:
      SetFullScreen(!GetFullScreen());
      return;
    default:
      break;
  }
  const int command = ControlCommandOfMenu(id);
  if (command >= 0) {
    SendControlCommand(static_cast<WPARAM>(command));
    return;
  }
  // The first test keeps the unsigned subtraction from wrapping. With three links, 0x1400 to
  // 0x1402 open one and 0x1403 is ignored.
  if (id >= bar::ID_FIRST_LINK && id - bar::ID_FIRST_LINK < m_links.size())
    OpenLinkInBrowser(GetSafeHwnd(), m_links[id - bar::ID_FIRST_LINK].second);
}

LRESULT CControlDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Layout();
      break;
    case WM_ERASEBKGND:
      OnEraseBackground(reinterpret_cast<HDC>(wParam));
      // Tells Windows that the background is done, so the default handler does not paint over it.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      // BeginPaint sends WM_ERASEBKGND when erasing is due, and that draws the bar. The pair also
      // validates the area; without it WM_PAINT would keep coming.
      BeginPaint(GetSafeHwnd(), &ps);
      EndPaint(GetSafeHwnd(), &ps);
      return 0;
    }
    case WM_TIMER:
      if (wParam == bar::kStatusTimer) {
        UpdateStatusText();
        return 0;
      }
      break;
    case WM_RBUTTONUP: {
      POINT at{};
      // The message carries client coordinates, while the menu needs a screen point, which the
      // cursor position is.
      GetCursorPos(&at);
      ShowContextMenu(at);
      return 0;
    }
    case WM_COMMAND:
      // The low word is the id for buttons and menu items alike; the notification code in the high
      // word is not looked at.
      OnCommand(LOWORD(wParam));
      return 0;
    case WM_DESTROY:
      KillTimer(GetSafeHwnd(), bar::kStatusTimer);
      break;
    default:
      break;
  }
  return Default(message, wParam, lParam);
}

void CControlDlg::OnPlaying(IBarChannel*, const std::wstring& url) {
  m_owner.Check("CControlDlg::OnPlaying");
  // The URL carries the path the kernel's media server made for this play;
  // it serves no other. Playing again after the stream starved: a player
  // still playing that stream goes on with it (opening it again would show
  // black meanwhile).
  if (!(m_playerPlaying && m_openedUrl == url)) OpenUrl(url.c_str());
  // Sent whether the stream was opened now or simply goes on.
  SendControlCommand(bar::kCommandHideWaitingPage);
}

void CControlDlg::OnError(IBarChannel*, uint32_t code) {
  m_owner.Check("CControlDlg::OnError");
  // Must come first, since it clears the kernel error and the problem text that are set next.
  StopPlay();
  // The bar stops as for a stop, and says why instead of only "Stopped".
  m_kernelError = KernelErrorReason(code);
  m_problemText = KernelErrorWaitingText(code);
  UpdateStatusText();
  // The picture is gone: the waiting page says why.
  SendControlCommand(bar::kCommandShowWaitingPage);
}

void CControlDlg::OnStopped(IBarChannel*) {
  Stop();
  // The play ended without the control asking: it shows the waiting page.
  SendControlCommand(bar::kCommandShowWaitingPage);
}

void CControlDlg::ForgetChannel() {
  m_channelName.clear();
  m_channelId.clear();
  m_channelEndPoint = kNullModeEndPoint;
  m_clientCount = 0;
  m_links.clear();
  m_description.clear();
  m_provider.clear();
  m_isp.clear();
  m_language.clear();
  m_content.clear();
  m_currentProgram = BarProgram{};
  // Sent after the clearing, so the control reads an empty name.
  SendControlCommand(bar::kCommandChannelName);
}

void CControlDlg::OnChannelInfo(IBarChannel* channel, int32_t) {
  m_owner.Check("CControlDlg::OnChannelInfo");
  if (!channel) return;
  m_channelName = channel->GetName();
  m_channelId = channel->GetId();
  m_channelEndPoint = channel->GetEndPoint();
  // An attribute the record lacks comes back empty and replaces the old value.
  m_description = channel->GetAttribute(L"Discription");
  m_provider = channel->GetAttribute(L"Provider");
  m_isp = channel->GetAttribute(L"ISP");
  m_language = channel->GetAttribute(L"Language");
  m_content = channel->GetAttribute(L"Content");
  // Links are replaced only when there is a record; otherwise those already held stay.
  if (channel->HasInformation()) m_links = channel->GetLinks();
  SendControlCommand(bar::kCommandChannelName);
  if (GetSafeHwnd()) InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
}

void CControlDlg::OnNowStatus(IBarChannel* channel, int32_t) {
  m_owner.Check("CControlDlg::OnNowStatus");
  if (channel) m_clientCount = channel->GetClientCount();
}

void CControlDlg::OnPlayerMouseUp(short button, short shiftState, long x, long y) {
  if (m_playerEvents) m_playerEvents->OnPlayerMouseUp(button, shiftState, x, y);
}

void CControlDlg::OnPlayerDoubleClick(short button, short shiftState, long x, long y) {
  if (m_playerEvents) m_playerEvents->OnPlayerDoubleClick(button, shiftState, x, y);
}

void CControlDlg::OnPlayerStateChange(long newState) {
  m_owner.Check("CControlDlg::OnPlayerStateChange");
  constexpr long kPlayerPlaying = 3;
  // Any other state drops the flag, so a later OnPlaying with the same URL opens it again.
  // Reaching this state also proves a reported error is over, so its text goes at once.
  m_playerPlaying = newState == kPlayerPlaying;
  if (newState == kPlayerPlaying && !m_playerError.empty()) {
    ClearPlayerError();
    UpdateStatusText();
  }
}

void CControlDlg::OnPlayerError(HRESULT, const std::wstring& description) {
  m_owner.Check("CControlDlg::OnPlayerError");
  // Dropped even when the error itself is ignored below, so the next OnPlaying opens the stream
  // anew.
  m_playerPlaying = false;
  // Only a session that still plays has a stream the player failed on.
  if (!m_playing) return;
  m_playerError = PlayerErrorReason(description);
  UpdateStatusText();
}

void CControlDlg::ClearPlayerError() { m_playerError.clear(); }
