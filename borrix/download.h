// HTTP downloads of the update list, update files and their signatures.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "borrix/updatepolicy.h"

// Asked between two chunks of a download: true ends it (as a failure).
using StopCheck = std::function<bool()>;

// The Internet handles of the download in progress, so that another thread
// can end it at once: Abort closes them, which ends a read or an open that
// waits for a silent server. Once aborted, every download through the slot
// fails at once until Reset.
class CTransferSlot {
 public:
  CTransferSlot() = default;
  CTransferSlot(const CTransferSlot&) = delete;
  CTransferSlot& operator=(const CTransferSlot&) = delete;
  ~CTransferSlot() { Release(); }

  void Abort();
  void Reset();
  bool Aborted() const;

  // Used by the downloads. Hold takes `handle` (the session, then the URL
  // handle); false, with the handle closed, once aborted. Release closes
  // what is held.
  bool Hold(void* handle);
  void Release();

 private:
  mutable std::mutex m_lock;
  bool m_aborted = false;
  void* m_handles[2] = {nullptr, nullptr};
};

// Stores the body that `url` answers with (whatever its HTTP status) in the
// file `path`, created or truncated: a session with the agent name "ZEPTRA"
// and the system's preconfigured access, the request with "Accept: */*",
// reload, no cache write and no-cache, and 4096-byte reads. False when the
// policy refuses the URL, the URL or the file cannot be opened, a read or a
// write fails, the body exceeds `maxBytes`, or `stop` asks to end or `slot`
// is aborted. A partly written file stays.
bool DownloadFile(const std::wstring& url, const std::wstring& path, const UpdatePolicy& policy, uint64_t maxBytes,
                  const StopCheck& stop = {}, CTransferSlot* slot = nullptr);

// The same request, the body written to the open file `fd` from its current
// position (the caller owns and closes it).
bool DownloadToDescriptor(const std::wstring& url, int fd, const UpdatePolicy& policy, uint64_t maxBytes,
                          const StopCheck& stop = {}, CTransferSlot* slot = nullptr);

// The same request, the body kept in `body` (at most `maxBytes`).
bool DownloadToMemory(const std::wstring& url, const UpdatePolicy& policy, uint64_t maxBytes, std::string* body,
                      const StopCheck& stop = {}, CTransferSlot* slot = nullptr);
