// What the live-update code may fetch and start: schemes, size bounds and the
// key update files are signed with. The defaults are the build's settings;
// a host or a test may give its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UpdatePolicy {
  bool allowHttp = false;
  size_t maxListBytes = 0;
  uint64_t maxUpdateBytes = 0;
  // The key update statements must be signed with; without one no update
  // is downloaded or started.
  bool hasPublicKey = false;
  std::array<uint8_t, 32> publicKey{};
};

UpdatePolicy DefaultUpdatePolicy();

// The built-in list URLs: the update server followed by
// "/Tellix/Update/LiveUpdate.xml".
std::vector<std::wstring> DefaultListUrls();

// True for an "https://" URL, or an "http://" one when the policy allows it
// (scheme in any case).
bool IsAllowedUrl(std::wstring_view url, const UpdatePolicy& policy);
