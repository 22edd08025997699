#include "borrix/liveupdate.h"

#include <unistd.h>

#include <cstdlib>

#include "borrix/moduledirectory.h"
#include "borrix/plainfilename.h"
#include "borrix/updatefolder.h"
#include "borrix/updatesignature.h"
#include "borrix/versioncompare.h"
#include "platform/shell/shell.h"
#include "platform/win32/log.h"
#include "platform/win32/text.h"

namespace {

constexpr char kUpdateFolderName[] = "Updates";

// Opens the update folder, or says why updates are refused.
bool OpenUpdateFolder(const std::wstring& parent, CUpdateFolder* folder) {
  if (folder->Open(platform::WideToUtf8(parent), kUpdateFolderName)) return true;
  platform::log::Warning("Borrix", "no update is downloaded or started: " + folder->Refusal());
  return false;
}

std::wstring PercentEncode(const std::wstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : platform::WideToUtf8(text)) {
    if (platform::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += static_cast<wchar_t>(kHex[c >> 4]);
      out += static_cast<wchar_t>(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

CLiveUpdate::CLiveUpdate(ILiveUpdateHost* host, UpdatePolicy policy)
    : m_host(host),
      m_policy(policy),
      m_folder(GetModuleDirectory(nullptr)),
      m_random([] { return static_cast<uint32_t>(std::rand()); }) {}

std::wstring CLiveUpdate::ListUrl(const std::wstring& listUrl) const {
  return listUrl + L"?ProductID=" + PercentEncode(m_state.productId);
}

bool CLiveUpdate::ListFilePath(std::wstring* path) const {
  if (!IsPlainFileName(m_state.productId) || m_folder.empty()) return false;
  *path = m_folder + m_state.productId + L".xml";
  return true;
}

bool CLiveUpdate::DownloadList(const std::wstring& url, const std::wstring& path) const {
  return DownloadFile(url, path, m_policy, m_policy.maxListBytes, m_stop, &m_transfer);
}

bool CLiveUpdate::ReadUpdateList(const std::wstring& path) {
  return ParseUpdateList(path, m_state.productId, m_state.productVersion, &m_state.list);
}

std::wstring CLiveUpdate::UpdateFolder() const {
  return m_folder.empty() ? m_folder : m_folder + platform::Utf8ToWide(kUpdateFolderName) + L"/";
}

UpdateIdentity CLiveUpdate::Identity() const {
  return UpdateIdentity{m_state.productId, m_state.list.newVersion, m_state.list.fileName};
}

bool CLiveUpdate::DownloadVerified(const std::wstring& url, std::wstring* kept) {
  // The folder is opened once, without following a link, and used only
  // through its descriptor from then on.
  CUpdateFolder folder;
  if (!OpenUpdateFolder(m_folder, &folder)) return false;
  // A name nobody can guess or take first: the download lands there and
  // goes under its own name only once its signature holds.
  std::string temp;
  const int fd = folder.CreatePrivateFile(".download-", &temp);
  if (fd < 0) return false;
  bool ok = DownloadToDescriptor(url, fd, m_policy, m_policy.maxUpdateBytes, m_stop, &m_transfer);
  if (ok && !DownloadToMemory(SignatureUrlOf(url), m_policy, kUpdateSignatureBytes, &m_signature, m_stop, &m_transfer))
    m_signature.clear();
  if (ok && Stopped()) ok = false;
  // Checked over the very file written, through its descriptor.
  m_lastCheckFailed =
      ok && !VerifyUpdateDescriptor(fd, Identity(), m_signature, m_policy.publicKey, m_policy.maxUpdateBytes);
  const bool closed = close(fd) == 0;
  if (ok && closed && !m_lastCheckFailed &&
      folder.Rename(temp, platform::WideToUtf8(m_state.list.fileName))) {
    *kept = UpdateFolder() + m_state.list.fileName;
    return true;
  }
  folder.Remove(temp);
  return false;
}

UpdateRunResult CLiveUpdate::DownloadAndRun() {
  const UpdateListFields& list = m_state.list;
  if (list.downloadUrls.empty() || !IsPlainFileName(list.fileName) || m_folder.empty())
    return UpdateRunResult::kNothingToDo;
  // Only ever forward: an old release, however well signed, is not installed
  // over a newer one.
  if (CompareVersion(list.newVersion, m_state.productVersion) <= 0) return UpdateRunResult::kNothingToDo;
  if (!m_policy.hasPublicKey) return UpdateRunResult::kNoUpdateKey;
  const std::wstring url = list.downloadUrls[m_random() % list.downloadUrls.size()];
  m_signature.clear();
  m_lastCheckFailed = false;
  std::wstring path;
  if (!DownloadVerified(url, &path))
    return m_lastCheckFailed ? UpdateRunResult::kVerificationFailed : UpdateRunResult::kDownloadFailed;
  if (!m_host->RaiseOnLive(path)) return UpdateRunResult::kVetoed;
  if (!list.isRun) return UpdateRunResult::kNotToRun;
  return RunInstaller(path);
}

UpdateRunResult CLiveUpdate::RunInstaller(const std::wstring& path) {
  if (m_state.prompt || (m_state.mode == UpdateMode::kCheck && m_state.notify)) {
    InstallPromptTexts texts{m_state.productId, m_state.list.description, m_state.list.newVersion, path};
    if (!m_host->AskToInstall(texts)) return UpdateRunResult::kDeclined;
  }
  if (!m_policy.hasPublicKey) return UpdateRunResult::kNoUpdateKey;
  // Only the kept update is ever started, opened through the update folder
  // (checked as the download's was) and not through a link.
  const std::wstring& name = m_state.list.fileName;
  if (!IsPlainFileName(name) || m_folder.empty() || path != UpdateFolder() + name)
    return UpdateRunResult::kVerificationFailed;
  CUpdateFolder folder;
  if (!OpenUpdateFolder(m_folder, &folder)) return UpdateRunResult::kVerificationFailed;
  const int fd = folder.OpenToRun(platform::WideToUtf8(name));
  if (fd < 0) return UpdateRunResult::kVerificationFailed;
  // Checked again right before the start, through the descriptor the
  // process is then started from: the bytes the signature vouches for are
  // the bytes that run, whatever the path names by then.
  if (!VerifyUpdateDescriptor(fd, Identity(), m_signature, m_policy.publicKey, m_policy.maxUpdateBytes)) {
    close(fd);
    return UpdateRunResult::kVerificationFailed;
  }
  if (m_beforeStart) m_beforeStart();
  shell::PROCESS_INFORMATION pi{};
  const BOOL started = shell::CreateProcessFromFile(fd, path.c_str(), &pi);
  close(fd);
  if (!started) return UpdateRunResult::kStartFailed;
  shell::CloseHandle(pi.hProcess);
  shell::CloseHandle(pi.hThread);
  return UpdateRunResult::kStarted;
}
