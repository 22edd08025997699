// Test helpers: message bytes as a peer would put them on the wire, built
// here field by field (independently of CMessage), and feeding them to a
// message's receive path in chunks.
#pragma once

#include <cstring>
#include <vector>

#include "shared/imessage.h"

namespace wiretest {

struct Fields {
  uint16_t headerLength = 28;
  uint16_t version = 3;
  uint16_t minVersion = 1;
  uint16_t code = 45;
  uint8_t kind = 0;
  uint8_t reply = 0;
  uint8_t status = 0;
  uint32_t sequence = 7;
  uint32_t sendTick = 0x01020304;
  uint32_t bodyLength = 0;  // used when `announce` is set, else the body's size
  bool announce = false;
};

inline void Put16(std::vector<uint8_t>& w, size_t at, uint16_t v) {
  w[at] = static_cast<uint8_t>(v);
  w[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& w, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> Wire(const Fields& f, const std::vector<uint8_t>& body = {}) {
  std::vector<uint8_t> w(28, 0);
  Put16(w, 0, f.headerLength);
  Put16(w, 2, f.version);
  Put16(w, 4, f.minVersion);
  Put16(w, 6, f.code);
  w[8] = f.kind;
  w[9] = f.reply;
  w[10] = f.status;
  Put32(w, 12, f.sequence);
  Put32(w, 16, f.sendTick);
  Put32(w, 20, f.announce ? f.bodyLength : static_cast<uint32_t>(body.size()));
  Put32(w, 24, ComputeHeaderChecksum(w.data(), 24, kMessageHeaderChecksumSeed));
  // (resize and copy rather than insert: g++ 12 misreads the insert's bounds)
  w.resize(28 + body.size());
  if (!body.empty()) std::memcpy(w.data() + 28, body.data(), body.size());
  return w;
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t start = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

// Feeds `bytes` through GetReceiveWindow/OnReceived in chunks of `chunk`
// bytes (never more than the window). Returns the first failure, or S_OK
// once the message is complete or the bytes run out.
inline HRESULT Feed(IMessage* m, const std::vector<uint8_t>& bytes, size_t chunk, size_t* used = nullptr) {
  size_t at = 0;
  HRESULT hr = S_OK;
  while (at < bytes.size() && !m->IsComplete()) {
    uint8_t* window = nullptr;
    uint32_t want = 0;
    hr = m->GetReceiveWindow(&window, &want);
    if (FAILED(hr)) break;
    size_t n = chunk < want ? chunk : want;
    if (n > bytes.size() - at) n = bytes.size() - at;
    std::memcpy(window, bytes.data() + at, n);
    hr = m->OnReceived(static_cast<uint32_t>(n));
    if (FAILED(hr)) break;
    at += n;
  }
  if (used != nullptr) *used = at;
  return hr;
}

}  // namespace wiretest
