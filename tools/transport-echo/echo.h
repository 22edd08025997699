// The two halves of transport-echo over a connecter of the Wirespan module.
#pragma once

#include <cstdint>

#include "shared/iconnecter.h"

// Listens on 127.0.0.1:port (0: any free port) and answers every data
// request with a reply carrying the same body. `bound` gets the port.
class CEchoServer {
 public:
  explicit CEchoServer(IConnecter* connecter) : m_connecter(connecter) {}
  HRESULT Start(uint16_t port, uint16_t* bound);
  void Stop();
  uint64_t Answered() const;

 private:
  IConnecter* m_connecter;
  IQKUnknown* m_events = nullptr;
  uint16_t m_port = 0;
};

// Sends `requests` requests of `size` body bytes over `connections`
// connections to 127.0.0.1:port, each connection one request at a time,
// and checks every answer's body. Prints the round trips per second.
// Returns 0 when every request was answered correctly.
int RunEchoClient(IConnecter* connecter, uint16_t port, uint32_t requests, uint32_t size, uint32_t connections);
