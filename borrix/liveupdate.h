// CLiveUpdate: the live-update control's state and the steps its worker runs
// on it: the list URL and list file of a product, reading the list, the
// download of the update file, the page's veto and the start of the
// verified file.
//
// The control's worker, per WMLive or WMCheckVersion call, runs on it:
//   url = ListUrl (a list URL); path = ListFilePath () (stop when it fails);
//   DownloadFile (url, path, policy, policy.maxListBytes, stop) (stop when it
//   fails); newer = ReadUpdateList (path); raise OnCheck (newer); if newer:
//   DownloadAndRun () when MustD or live mode, else the notice when notify.
// The UI parts (raising OnLive, the install prompt) are the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "borrix/download.h"
#include "borrix/updatelist.h"
#include "borrix/updatepolicy.h"
#include "borrix/updatesignature.h"

enum class UpdateMode : int32_t { kIdle = 0, kCheck = 1, kLive = 2 };

// What the control is doing and what the list said.
struct LiveUpdateState {
  UpdateMode mode = UpdateMode::kIdle;
  bool notify = false;  // WMCheckVersion's IsLive: show the notice
  bool prompt = false;  // WMLive's IsLive: ask before installing
  std::wstring productId;
  std::wstring productVersion;
  UpdateListFields list;
};

// The texts of the install prompt.
struct InstallPromptTexts {
  std::wstring productId;
  std::wstring description;
  std::wstring newVersion;
  std::wstring path;
};

// The control's side: events and dialogs, on the thread that owns them.
class ILiveUpdateHost {
 public:
  // Raises OnLive (path, &continue) with continue preset to TRUE; the
  // handlers' final value of continue.
  virtual bool RaiseOnLive(const std::wstring& path) = 0;
  // Shows the install prompt modally; true when the user chose OK.
  virtual bool AskToInstall(const InstallPromptTexts& texts) = 0;

 protected:
  ~ILiveUpdateHost() = default;
};

// How DownloadAndRun and RunInstaller ended.
enum class UpdateRunResult {
  kNothingToDo,         // no URL, or the file name is not a plain file name
  kDownloadFailed,      // or stopped
  kVetoed,              // an OnLive handler cleared continue
  kNotToRun,            // the list's IsRun is false
  kDeclined,            // the install prompt was not answered with OK
  kNoUpdateKey,         // the build trusts no update key: nothing is downloaded or started
  kVerificationFailed,  // no valid signature: nothing is kept or started
  kStartFailed,
  kStarted,
};

class CLiveUpdate {
 public:
  explicit CLiveUpdate(ILiveUpdateHost* host, UpdatePolicy policy = DefaultUpdatePolicy());

  LiveUpdateState& State() { return m_state; }
  const UpdatePolicy& Policy() const { return m_policy; }
  // The folder the list and the update file go to (with its trailing
  // separator); the host executable's folder unless set.
  void SetDownloadFolder(std::wstring folder) { m_folder = std::move(folder); }
  const std::wstring& DownloadFolder() const { return m_folder; }
  // Asked between the steps and between two download chunks.
  void SetStopCheck(StopCheck stop) { m_stop = std::move(stop); }
  // Picks among mirrors; the C runtime's rand unless set.
  void SetRandom(std::function<uint32_t()> random) { m_random = std::move(random); }

  // Any thread: ends the download in progress at once and fails every
  // later one until ResetTransfer (the stop check still applies as well).
  void AbortTransfer() { m_transfer.Abort(); }
  void ResetTransfer() { m_transfer.Reset(); }

  // Empties what a previous list gave.
  void ResetList() { m_state.list = UpdateListFields(); m_signature.clear(); }

  // `listUrl` followed by "?ProductID=" and the product id (percent-encoded
  // outside letters, digits and "-._~").
  std::wstring ListUrl(const std::wstring& listUrl) const;
  // The download folder followed by the product id and ".xml"; false when
  // the product id is not a plain file name.
  bool ListFilePath(std::wstring* path) const;
  // Fetches the list into `path` (bounded by the policy's list size).
  bool DownloadList(const std::wstring& url, const std::wstring& path) const;
  // ParseUpdateList over the product of the state, into the state.
  bool ReadUpdateList(const std::wstring& path);

  // The folder update files are kept in: "Updates/" in the download folder,
  // a folder of their own, never over the program's own files. It is made
  // with mode 0700 when missing; a download or a start is refused (with a
  // warning in the log that says why) when it is a symbolic link, not a
  // folder, not owned by this user, or writable by group or others, and
  // when the download folder itself belongs to another user (root aside) or
  // is writable by group or others (CUpdateFolder).
  std::wstring UpdateFolder() const;
  // Only for a version newer than the product's and with the build's key:
  // downloads the update file from a mirror into a private temporary file of
  // the update folder, with its signature, verifies the signed statement
  // (product, version, file name, SHA-256) and only then keeps it under the
  // list's file name (a failed check leaves nothing behind); raises OnLive;
  // starts it when the list's IsRun and the page agree (RunInstaller).
  UpdateRunResult DownloadAndRun();
  // Asks when prompt is set (or in check mode with notify), verifies the
  // file's signature again and starts it as a new process, without a command
  // line. Only the kept update (the update folder and the list's file name)
  // is started, from the very descriptor its signature was checked through;
  // the update folder is checked again as for the download.
  UpdateRunResult RunInstaller(const std::wstring& path);

  // Tests: called between the last check of the file and its start.
  void SetBeforeStartForTests(std::function<void()> hook) { m_beforeStart = std::move(hook); }

 private:
  bool Stopped() const { return m_stop && m_stop(); }
  UpdateIdentity Identity() const;
  // Download, signature and check into the update folder; the kept path.
  bool DownloadVerified(const std::wstring& url, std::wstring* kept);

  ILiveUpdateHost* const m_host;
  const UpdatePolicy m_policy;
  LiveUpdateState m_state;
  std::wstring m_folder;
  StopCheck m_stop;
  std::function<uint32_t()> m_random;
  std::string m_signature;  // of the file last downloaded
  bool m_lastCheckFailed = false;
  mutable CTransferSlot m_transfer;  // the download in progress, for AbortTransfer
  std::function<void()> m_beforeStart;
};
