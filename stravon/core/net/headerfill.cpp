/*
 * Writes the asking entity's credentials into a request header and compares an answer's header
 * with the same sources. Both directions take the identity from the requester and the permission
 * and session from the holder, read afresh each time, so a value that changes between request and
 * answer makes its comparison fail.
 */
#include "stravon/core/net/headerfill.h"

#include <cstring>
#include <string>

#include "shared/qkptr.h"

HRESULT FillRequestHeader(CMsgRequestHeader* request, const CCoreIdentity* requester, const CEntityCore* holder) {
  if (request == nullptr || requester == nullptr || holder == nullptr) return E_UNEXPECTED;

  // Whatever can fail is gathered in locals before the first field is set. Without permission data
  // the name stays empty, the four values stay 0 and the byte string gets no bytes.
  std::wstring name;
  MsgPermissionValues values{};
  CQKPtr<IBuffer> buffer;
  CQKPtr<IPermissionData> permission;
  holder->GetPermission(permission.Put());
  if (permission) {
    const wchar_t* text = nullptr;
    HRESULT hr = permission->GetName(&text);
    if (FAILED(hr)) return hr;
    if (text != nullptr) name = text;
    uint32_t raw[4] = {};
    hr = permission->GetValues(raw);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < values.size(); ++i) values[i] = raw[i];
    hr = permission->GetBuffer(buffer.Put());
    if (FAILED(hr)) return hr;
  }

  request->PermissionName.SetText(std::wstring_view(name));
  request->RequesterId.Set(requester->Id());
  const std::wstring sessionText = holder->GetSessionText();
  request->SessionText.SetText(std::wstring_view(sessionText));
  request->SessionNumber.Set(holder->GetSessionNumber());
  request->Permission.PermissionValue.Set(values);
  if (buffer)
    request->Permission.PermissionData.Assign(buffer->GetData(), buffer->GetSize());
  else
    request->Permission.PermissionData.Assign(nullptr, 0);
  // Comes after the last field is set and while name, sessionText and buffer are still alive.
  request->DetachAll();
  return S_OK;
}

HRESULT FillRequestHeaderFromEntity(CMsgRequestHeader* request, const CPlayChannelCore* playChannel) {
  if (playChannel == nullptr) return E_UNEXPECTED;
  CQKPtr<CChannelCore> channel;
  // A missing channel core leaves channel null, which FillRequestHeader turns into the error.
  playChannel->GetChannelCore(channel.Put());
  return FillRequestHeader(request, playChannel, channel.Get());
}

HRESULT ValidateResponseHeader(const CMsgResponseHeader* response, const CCoreIdentity* requester,
                               const CEntityCore* holder, bool checkSession) {
  if (response == nullptr || requester == nullptr || holder == nullptr) return E_UNEXPECTED;
  // A header whose Result is still kNoResult ends here too.
  if (response->Result.Get() != 0) return E_FAIL;

  CQKPtr<IPermissionData> permission;
  holder->GetPermission(permission.Put());
  if (permission) {
    const wchar_t* name = nullptr;
    const HRESULT hr = permission->GetName(&name);
    if (FAILED(hr)) return hr;
    // A null name skips the comparison, but a name that is present and empty demands an empty
    // echo.
    if (name != nullptr && response->PermissionName.Value().View() != std::wstring_view(name)) return E_ABORT;
  }

  const GUID echo = response->RequesterId.Get();
  const GUID mine = requester->Id();
  if (std::memcmp(&echo, &mine, sizeof(GUID)) != 0) return E_ABORT;

  // A holder without session values accepts only an empty text and the number 0 here.
  if (checkSession) {
    if (response->SessionText.Value().View() != std::wstring_view(holder->GetSessionText())) return E_ABORT;
    if (response->SessionNumber.Get() != holder->GetSessionNumber()) return E_ABORT;
  }
  return S_OK;
}
