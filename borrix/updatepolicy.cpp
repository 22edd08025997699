/*
 * Turns the built-in settings into an update policy and list address, and tests URLs against such
 * a policy.
 */
#include "borrix/updatepolicy.h"

#include <algorithm>

#include "borrix/borrixsettings.h"
#include "platform/win32/text.h"

namespace {

bool StartsWithFolded(std::wstring_view text, std::wstring_view prefix) {
  // The length test comes first, so a text shorter than the prefix is a plain mismatch.
  return text.size() >= prefix.size() && platform::EqualsFoldAZ(text.substr(0, prefix.size()), prefix);
}

}  // namespace

UpdatePolicy DefaultUpdatePolicy() {
  UpdatePolicy p;
  p.allowHttp = borrixsettings::kAllowHttp;
  p.maxListBytes = borrixsettings::kMaxListBytes;
  p.maxUpdateBytes = borrixsettings::kMaxUpdateBytes;
  p.hasPublicKey = borrixsettings::kHasUpdatePublicKey;
  std::copy(std::begin(borrixsettings::kUpdatePublicKey), std::end(borrixsettings::kUpdatePublicKey),
            p.publicKey.begin());
  return p;
}

std::vector<std::wstring> DefaultListUrls() {
  return {std::wstring(borrixsettings::kUpdateServer) + L"/Tellix/Update/LiveUpdate.xml"};
}

bool IsAllowedUrl(std::wstring_view url, const UpdatePolicy& policy) {
  if (StartsWithFolded(url, L"https://")) return url.size() > 8;
  return policy.allowHttp && StartsWithFolded(url, L"http://") && url.size() > 7;
}
