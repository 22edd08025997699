// IPlayerUrl: the full URL the player opens to play, with the path the local
// media player server made for this play ("http://127.0.0.1:<port>/<path>";
// no other path is served). Asked for with QueryInterface from the media
// player server and from the player-facing play channel; an object without
// it serves its port's root, "http://127.0.0.1:<port>".
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

struct IPlayerUrl : IQKUnknown {
  QK_INTERFACE(IPlayerUrl)

  // The longest URL given, NUL included.
  static constexpr uint32_t kMaxChars = 261;

  // Copies the URL and a NUL into `url`, which holds `*length` characters;
  // *length receives the characters needed, NUL included (also with a null
  // `url`, which copies nothing). E_INVALIDARG when `length` is null or the
  // buffer is too small; E_UNEXPECTED when there is no server or it does not
  // listen yet.
  virtual HRESULT GetPlayerUrl(wchar_t* url, uint32_t* length) = 0;

 protected:
  ~IPlayerUrl() = default;
};

// Copies `text` as GetPlayerUrl does.
inline HRESULT CopyPlayerUrl(const wchar_t* text, uint32_t chars, wchar_t* url, uint32_t* length) {
  if (length == nullptr) return E_INVALIDARG;
  const uint32_t needed = chars + 1;
  const uint32_t room = *length;
  *length = needed;
  if (url == nullptr) return S_OK;
  if (room < needed) return E_INVALIDARG;
  for (uint32_t i = 0; i < chars; ++i) url[i] = text[i];
  url[chars] = L'\0';
  return S_OK;
}
