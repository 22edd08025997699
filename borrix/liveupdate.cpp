#include "borrix/liveupdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "borrix/moduledirectory.h"
#include "borrix/plainfilename.h"
#include "borrix/updatesignature.h"
#include "borrix/versioncompare.h"
#include "platform/shell/shell.h"
#include "platform/win32/text.h"

namespace {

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

std::wstring CLiveUpdate::UpdateFolder() const { return m_folder.empty() ? m_folder : m_folder + L"Updates/"; }

UpdateIdentity CLiveUpdate::Identity() const {
  return UpdateIdentity{m_state.productId, m_state.list.newVersion, m_state.list.fileName};
}

bool CLiveUpdate::DownloadVerified(const std::wstring& url, std::wstring* kept) {
  const std::string folder = platform::WideToUtf8(UpdateFolder());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A name nobody can guess or take first: the download lands there and
  // goes under its own name only once its signature holds.
  std::string temp = folder + ".download-XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) return false;
  close(fd);
  const std::wstring tempPath = platform::Utf8ToWide(temp);
  bool ok = DownloadFile(url, tempPath, m_policy, m_policy.maxUpdateBytes, m_stop, &m_transfer);
  if (ok && !DownloadToMemory(SignatureUrlOf(url), m_policy, kUpdateSignatureBytes, &m_signature, m_stop, &m_transfer))
    m_signature.clear();
  if (ok && Stopped()) ok = false;
  m_lastCheckFailed = ok && !VerifyUpdateFile(tempPath, Identity(), m_signature, m_policy.publicKey,
                                              m_policy.maxUpdateBytes);
  const std::wstring finalPath = UpdateFolder() + m_state.list.fileName;
  if (ok && !m_lastCheckFailed && std::rename(temp.c_str(), platform::WideToUtf8(finalPath).c_str()) == 0) {
    *kept = finalPath;
    return true;
  }
  std::remove(temp.c_str());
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
  // Checked again right before the start: the file is started only as the
  // bytes its signature vouches for.
  if (!VerifyUpdateFile(path, Identity(), m_signature, m_policy.publicKey, m_policy.maxUpdateBytes))
    return UpdateRunResult::kVerificationFailed;
  shell::STARTUPINFOW si{};
  si.cb = sizeof si;
  shell::PROCESS_INFORMATION pi{};
  if (!shell::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return UpdateRunResult::kStartFailed;
  shell::CloseHandle(pi.hProcess);
  shell::CloseHandle(pi.hThread);
  return UpdateRunResult::kStarted;
}
