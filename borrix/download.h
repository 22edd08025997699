// HTTP downloads of the update list, update files and their signatures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "borrix/updatepolicy.h"

// Asked between two chunks of a download: true ends it (as a failure).
using StopCheck = std::function<bool()>;

// Stores the body that `url` answers with (whatever its HTTP status) in the
// file `path`, created or truncated: a session with the agent name "ZEPTRA"
// and the system's preconfigured access, the request with "Accept: */*",
// reload, no cache write and no-cache, and 4096-byte reads. False when the
// policy refuses the URL, the URL or the file cannot be opened, a read or a
// write fails, the body exceeds `maxBytes`, or `stop` asks to end. A partly
// written file stays.
bool DownloadFile(const std::wstring& url, const std::wstring& path, const UpdatePolicy& policy, uint64_t maxBytes,
                  const StopCheck& stop = {});

// The same request, the body kept in `body` (at most `maxBytes`).
bool DownloadToMemory(const std::wstring& url, const UpdatePolicy& policy, uint64_t maxBytes, std::string* body,
                      const StopCheck& stop = {});
