// A probe of the viewer's local media player server for the timeline: once
// the play channel names its URL, it asks for the stream as a media player
// would and is seen when the first byte of the stream comes after the
// answer's head. Each look
// blocks for nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/net/winsock.h"

class CFirstByteProbe {
 public:
  // `url` gives the URL the player opens ("http://127.0.0.1:<port>/<path>"),
  // or "" while there is none.
  explicit CFirstByteProbe(std::function<std::string()> url) : m_url(std::move(url)) {}
  CFirstByteProbe(const CFirstByteProbe&) = delete;
  CFirstByteProbe& operator=(const CFirstByteProbe&) = delete;
  ~CFirstByteProbe() { Drop(); }

  // True once a byte of the answer came.
  bool Look();

 private:
  bool Connect();
  void Drop();

  std::function<std::string()> m_url;
  uint16_t m_known = 0;
  std::string m_path;
  SOCKET m_socket = INVALID_SOCKET;
  std::string m_head;  // the answer so far, up to its first stream byte
};
