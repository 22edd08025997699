// CBorrixCtrl: the live-update control. A page or another control gives it a
// product id and the version installed (WMLive, WMCheckVersion); a worker
// thread fetches the update list, tells the page whether a newer version
// exists (OnCheck) and, as the call and the list say, downloads the update,
// lets the page veto it (OnLive), asks the user and starts the verified
// file, or shows the update notice.
//
// Dispatch interface _DBorrix: 1 WMLive (BSTR ProductID, BSTR
// ProductVersion, BOOL IsLive) -> BOOL; 2 WMCheckVersion (same) -> BOOL;
// 3 Exit () -> BOOL. Events _DBorrixEvents: 1 OnLive (BSTR sPath, BOOL*
// pIsContinue); 2 OnCheck (BOOL bIsLive).
//
// Exit ends a download at once, also a read that waits for a silent server.
//
// Events and the notice happen on the control's thread: the worker asks that
// thread and waits. While the control's thread waits for a worker (Exit,
// and every call, since each first ends the previous worker) it still serves
// those requests, and once a stop is asked no event reaches the page. Called
// from inside one of its own event handlers, where the worker waits for the
// handler, Exit only asks the worker to stop, and WMLive/WMCheckVersion do
// the same and answer FALSE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "borrix/liveupdate.h"
#include "borrix/updatedialogs.h"
#include "platform/ui/control/controlbase.h"
#include "tessory/common/threadrunner.h"

// Identities of the control (fixed values of this system).
// CLSID {5E0C7B31-2B1D-4C55-9A2E-8B4F1D6A3C01}, property page
// {5E0C7B31-2B1D-4C55-9A2E-8B4F1D6A3C02}, type library BorrixLib 1.0
// {5E0C7B31-2B1D-4C55-9A2E-8B4F1D6A3C00}.
constexpr GUID CLSID_BorrixCtrl = {0x5E0C7B31, 0x2B1D, 0x4C55, {0x9A, 0x2E, 0x8B, 0x4F, 0x1D, 0x6A, 0x3C, 0x01}};
constexpr GUID CLSID_BorrixPropPage = {0x5E0C7B31, 0x2B1D, 0x4C55, {0x9A, 0x2E, 0x8B, 0x4F, 0x1D, 0x6A, 0x3C, 0x02}};
constexpr GUID LIBID_BorrixLib = {0x5E0C7B31, 0x2B1D, 0x4C55, {0x9A, 0x2E, 0x8B, 0x4F, 0x1D, 0x6A, 0x3C, 0x00}};
constexpr const wchar_t* kBorrixCtrlProgId = L"BORRIX.BorrixCtrl.1";
constexpr const wchar_t* kBorrixPropPageProgId = L"BORRIX.BorrixPropPage.1";

constexpr DISPID DISPID_WMLIVE = 1;
constexpr DISPID DISPID_WMCHECKVERSION = 2;
constexpr DISPID DISPID_EXIT = 3;
constexpr DISPID DISPID_ONLIVE = 1;
constexpr DISPID DISPID_ONCHECK = 2;

// What a host (or a test) may set; the defaults are the build's settings.
struct BorrixCtrlOptions {
  // The list URLs, one picked at random per run.
  std::vector<std::wstring> listUrls = DefaultListUrls();
  UpdatePolicy policy = DefaultUpdatePolicy();
  // Where the list and the update go; empty: the host executable's folder.
  std::wstring downloadFolder;
  // Picks among list URLs and mirrors; empty: the C runtime's rand.
  std::function<uint32_t()> random;
};

class CBorrixCtrl : public CControlBase, private ILiveUpdateHost {
 public:
  QK_CLASS(CBorrixCtrl)

  explicit CBorrixCtrl(BorrixCtrlOptions options = BorrixCtrlOptions());
  ~CBorrixCtrl();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // The methods of _DBorrix, on the control's thread.
  bool WMLive(const std::wstring& productId, const std::wstring& productVersion, bool isLive);
  bool WMCheckVersion(const std::wstring& productId, const std::wstring& productVersion, bool isLive);
  bool Exit();

  bool IsWorkerRunning() const { return m_worker.IsRunning(); }
  CUpdateRecommendedDlg& Notice() { return m_notice; }

 private:
  void OnClose() override;
  void AddDispatch();
  bool StartWorker(UpdateMode mode, bool notify, bool prompt, const std::wstring& productId,
                   const std::wstring& productVersion);
  void UpdateThreadProc();
  void RunSteps();
  bool Stopped() const { return m_worker.IsStopRequested(); }
  // Control's thread: an event may still go to the page.
  bool MayRaise() const { return !Stopped() && !IsClosed(); }
  void RaiseOnCheck(bool newer);
  void ShowNotice();
  uint32_t Random() const;

  // ILiveUpdateHost, on the worker.
  bool RaiseOnLive(const std::wstring& path) override;
  bool AskToInstall(const InstallPromptTexts& texts) override;

  const std::vector<std::wstring> m_listUrls;
  const std::function<uint32_t()> m_random;
  CLiveUpdate m_update;
  CThreadRunner m_worker;
  std::atomic<bool> m_workerDone{true};
  std::atomic<HWND> m_promptWindow{nullptr};
  CUpdateRecommendedDlg m_notice;
};
