/*
 * Runs one update at a time on a worker thread and carries its events back to the control's
 * thread. StartWorker ends the previous worker through Exit, fills the shared LiveUpdateState and
 * starts UpdateThreadProc, whose RunSteps fetches the list and acts on it. Events and the notice
 * go through OwnerCalls().Call, while AskToInstall shows its dialog on the worker and publishes
 * the window in m_promptWindow so that a stop can wake it. m_workerDone tells a waiting Exit that
 * the worker is over.
 */
#include "borrix/borrixctrl.h"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/com/objbase.h"

namespace {

// A null BSTR counts as an empty string; building a wstring from the null pointer would be
// undefined.
std::wstring TextOf(const VARIANT& v) { return v.bstrVal ? std::wstring(v.bstrVal) : std::wstring(); }

// VARIANT_TRUE is -1, not 1, so the bool is mapped rather than cast.
void SetBool(VARIANT* result, bool value) {
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

// m_update gets this object as its host and the lambdas capture it too, so the worker must be over
// before the members are destroyed.
CBorrixCtrl::CBorrixCtrl(BorrixCtrlOptions options)
    : m_listUrls(std::move(options.listUrls)), m_random(std::move(options.random)), m_update(this, options.policy) {
  if (!options.downloadFolder.empty()) m_update.SetDownloadFolder(options.downloadFolder);
  m_update.SetRandom([this] { return Random(); });
  m_update.SetStopCheck([this] { return Stopped(); });
  AddDispatch();
  m_notice.Create();
}

CBorrixCtrl::~CBorrixCtrl() {
  if (OwnerCalls().IsOwnerThread()) {
    Close();
  } else {
    // Released on another thread: nothing can be served there, so the
    // worker's requests are refused while it is waited for.
    m_worker.RequestStop();
    m_update.AbortTransfer();
    OwnerCalls().Cancel();
    WakeDialog(m_promptWindow.load());
  }
  // Ended by Close unless Exit could not wait (called from an event handler).
  OwnerCalls().Cancel();
  m_worker.Stop([this] { WakeDialog(m_promptWindow.load()); });
}

HRESULT CBorrixCtrl::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKControl>(this, iid, out);
}

void CBorrixCtrl::AddDispatch() {
  auto call = [this](bool live) {
    return [this, live](std::vector<VARIANT>& args, VARIANT* result) {
      // The fixed indexes rely on the three argument types declared in the AddMethod calls below.
      const std::wstring id = TextOf(args[0]), version = TextOf(args[1]);
      const bool isLive = args[2].boolVal != VARIANT_FALSE;
      SetBool(result, live ? WMLive(id, version, isLive) : WMCheckVersion(id, version, isLive));
      return S_OK;
    };
  };
  Dispatch().AddMethod(DISPID_WMLIVE, L"WMLive", {VT_BSTR, VT_BSTR, VT_BOOL}, call(true));
  Dispatch().AddMethod(DISPID_WMCHECKVERSION, L"WMCheckVersion", {VT_BSTR, VT_BSTR, VT_BOOL}, call(false));
  Dispatch().AddMethod(DISPID_EXIT, L"Exit", {}, [this](std::vector<VARIANT>&, VARIANT* result) {
    SetBool(result, Exit());
    return S_OK;
  });
  // Event ids repeat the method ids 1 and 2; they belong to a separate dispatch interface.
  Dispatch().AddEvent(DISPID_ONLIVE, L"OnLive", {VT_BSTR, VT_BOOL | VT_BYREF});
  Dispatch().AddEvent(DISPID_ONCHECK, L"OnCheck", {VT_BOOL});
}

uint32_t CBorrixCtrl::Random() const { return m_random ? m_random() : static_cast<uint32_t>(std::rand()); }

bool CBorrixCtrl::WMLive(const std::wstring& productId, const std::wstring& productVersion, bool isLive) {
  // Here isLive becomes the prompt flag; in WMCheckVersion it becomes the notify flag.
  return StartWorker(UpdateMode::kLive, false, isLive, productId, productVersion);
}

bool CBorrixCtrl::WMCheckVersion(const std::wstring& productId, const std::wstring& productVersion, bool isLive) {
  return StartWorker(UpdateMode::kCheck, isLive, false, productId, productVersion);
}

bool CBorrixCtrl::Exit() {
  // Waiting is ruled out only when a worker runs and this call comes from inside an owner call.
  const bool waited = !m_worker.IsRunning() || !OwnerCalls().InCall();
  m_worker.RequestStop();
  m_update.AbortTransfer();
  WakeDialog(m_promptWindow.load());
  if (!waited) return true;  // the worker waits for the handler that called us
  // The worker may be blocked in OwnerCalls().Call, so its requests are served while waiting; a
  // plain join here would deadlock.
  if (OwnerCalls().IsOwnerThread()) OwnerCalls().ServeUntil([this] { return m_workerDone.load(); });
  // Wakes the prompt again, since its window may have been published after the first wake.
  m_worker.Stop([this] { WakeDialog(m_promptWindow.load()); });
  // The state has no lock, so it is reset only once the worker has ended.
  LiveUpdateState& s = m_update.State();
  s.mode = UpdateMode::kIdle;
  s.notify = false;
  s.prompt = false;
  m_update.ResetList();
  return true;
}

void CBorrixCtrl::OnClose() {
  // Exit comes first, so the worker cannot bring the notice back after it is hidden.
  Exit();
  m_notice.Show(false);
}

bool CBorrixCtrl::StartWorker(UpdateMode mode, bool notify, bool prompt, const std::wstring& productId,
                              const std::wstring& productVersion) {
  if (IsClosed()) return false;
  Exit();
  if (m_worker.IsRunning()) return false;  // called from an event handler: the old worker still ends
  LiveUpdateState& s = m_update.State();
  s.mode = mode;
  s.notify = notify;
  s.prompt = prompt;
  s.productId = productId;
  s.productVersion = productVersion;
  // Exit above has aborted the transfer, so it is reset before the new worker starts.
  m_update.ResetTransfer();
  // Cleared before the thread starts: a quick worker could otherwise set it to true first and have
  // that overwritten, leaving Exit waiting forever.
  m_workerDone.store(false);
  try {
    if (m_worker.Start(0, [this] { UpdateThreadProc(); }) == S_OK) return true;
  } catch (const std::system_error&) {
    // No thread: the call fails.
  }
  // No worker will set the flag now, and the next Exit waits for it.
  m_workerDone.store(true);
  return false;
}

void CBorrixCtrl::UpdateThreadProc() {
  // Whatever happens, the control's thread learns that the worker is over.
  struct Done {
    CBorrixCtrl* self;
    ~Done() {
      // Set before the notify, so that the woken thread finds its condition true.
      self->m_workerDone.store(true);
      self->OwnerCalls().Notify();
    }
  } done{this};
  const HRESULT com = CoInitialize(nullptr);
  try {
    RunSteps();
  } catch (...) {
    // Errors of the worker never reach the caller.
  }
  // Balances only a CoInitialize that succeeded, S_FALSE included. The Done guard was declared
  // earlier, so it reports the end after this.
  if (SUCCEEDED(com)) CoUninitialize();
}

void CBorrixCtrl::RunSteps() {
  // Seeds the rand that Random falls back on when no source was given.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  if (m_listUrls.empty() || Stopped()) return;
  // The list is known not to be empty, so the modulo is defined: with 3 URLs, a random 7 picks
  // index 1.
  const std::wstring url = m_update.ListUrl(m_listUrls[Random() % m_listUrls.size()]);
  std::wstring path;
  if (!m_update.ListFilePath(&path)) return;
  if (Stopped() || !m_update.DownloadList(url, path)) return;
  if (Stopped()) return;
  const bool newer = m_update.ReadUpdateList(path);
  if (Stopped()) return;
  RaiseOnCheck(newer);
  if (!newer || Stopped()) return;
  const LiveUpdateState& s = m_update.State();
  // WMCheckVersion with isLive true shows the notice for a newer version, but a list with mustD
  // set downloads at once; with isLive false and no mustD, OnCheck is all that happens.
  if (s.list.mustD || s.mode == UpdateMode::kLive) {
    m_update.DownloadAndRun();
  } else if (s.notify) {
    ShowNotice();
  }
}

void CBorrixCtrl::RaiseOnCheck(bool newer) {
  OwnerCalls().Call([this, newer] {
    // Checked again on the control's thread, because a stop or close may have come while the
    // request was queued.
    if (!MayRaise()) return;
    VARIANT v;
    VariantInit(&v);
    SetBool(&v, newer);
    FireEvent(DISPID_ONCHECK, {v});
  });
}

void CBorrixCtrl::ShowNotice() {
  const LiveUpdateState& s = m_update.State();
  if (s.list.downloadUrls.empty()) return;
  UpdateNoticeTexts texts{s.productId, s.list.newVersion, s.list.description,
                          s.list.downloadUrls[Random() % s.list.downloadUrls.size()]};
  // texts is captured by reference, which holds because Call waits for the lambda.
  OwnerCalls().Call([this, &texts] {
    if (MayRaise()) m_notice.ShowNotice(texts);
  });
}

bool CBorrixCtrl::RaiseOnLive(const std::wstring& path) {
  bool proceed = false;
  const bool ran = OwnerCalls().Call([this, &path, &proceed] {
    if (!MayRaise()) return;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(path.c_str());
    if (!args[0].bstrVal) return;
    // Starts as true, so a handler that leaves it alone lets the update go on.
    VARIANT_BOOL goOn = VARIANT_TRUE;
    VariantInit(&args[1]);
    args[1].vt = VT_BOOL | VT_BYREF;
    args[1].pboolVal = &goOn;
    const HRESULT hr = FireEvent(DISPID_ONLIVE, {args[0], args[1]});
    // Frees the BSTR; the second argument only points at goOn and owns nothing.
    VariantClear(&args[0]);
    proceed = SUCCEEDED(hr) && goOn != VARIANT_FALSE;
  });
  // Not asked (stopped, closed): the file is not started.
  return ran && proceed && !Stopped();
}

bool CBorrixCtrl::AskToInstall(const InstallPromptTexts& texts) {
  if (Stopped()) return false;
  CRecommendedDlg prompt;
  // A dialog that cannot be created counts as a refusal.
  if (!prompt.Create(texts.productId, texts.description, texts.newVersion, texts.path)) return false;
  m_promptWindow.store(prompt.Hwnd());
  const int answer = prompt.RunModal([this] { return Stopped(); });
  // Cleared before Destroy, so a later wake does not pick up a destroyed window.
  m_promptWindow.store(nullptr);
  prompt.Destroy();
  return answer == IDOK && !Stopped();
}
