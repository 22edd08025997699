#include "borrix/liveupdate.h"

#include <cstdlib>

#include "borrix/moduledirectory.h"
#include "borrix/plainfilename.h"
#include "borrix/updatesignature.h"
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

UpdateRunResult CLiveUpdate::DownloadAndRun() {
  const UpdateListFields& list = m_state.list;
  if (list.downloadUrls.empty() || !IsPlainFileName(list.fileName) || m_folder.empty())
    return UpdateRunResult::kNothingToDo;
  const std::wstring url = list.downloadUrls[m_random() % list.downloadUrls.size()];
  const std::wstring path = m_folder + list.fileName;
  m_signature.clear();
  if (!DownloadFile(url, path, m_policy, m_policy.maxUpdateBytes, m_stop, &m_transfer))
    return UpdateRunResult::kDownloadFailed;
  // A missing signature leaves the file in place; it is never started.
  if (!DownloadToMemory(SignatureUrlOf(url), m_policy, kUpdateSignatureBytes, &m_signature, m_stop, &m_transfer))
    m_signature.clear();
  if (Stopped()) return UpdateRunResult::kDownloadFailed;
  if (!m_host->RaiseOnLive(path)) return UpdateRunResult::kVetoed;
  if (!list.isRun) return UpdateRunResult::kNotToRun;
  return RunInstaller(path);
}

UpdateRunResult CLiveUpdate::RunInstaller(const std::wstring& path) {
  if (m_state.prompt || (m_state.mode == UpdateMode::kCheck && m_state.notify)) {
    InstallPromptTexts texts{m_state.productId, m_state.list.description, m_state.list.newVersion, path};
    if (!m_host->AskToInstall(texts)) return UpdateRunResult::kDeclined;
  }
  if (!VerifyUpdateFile(path, m_signature, m_policy.publicKey, m_policy.maxUpdateBytes))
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
