// The two halves of transport-echo over a connecter of the Wirespan module.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/iconnecter.h"

// What the echo host saw of its connections.
struct EchoCounts {
  uint64_t attached = 0;
  uint64_t detached = 0;
  uint64_t live = 0;       // attached and not yet detached
  uint64_t peakLive = 0;
  uint64_t strayDetaches = 0;  // a detach of a connection not attached (or detached before)
};

// Listens on 127.0.0.1:port (0: any free port) and answers every data
// request with a reply carrying the same body. `bound` gets the port.
class CEchoServer {
 public:
  struct State;  // its answers and the connections it saw, shared with its sinks

  explicit CEchoServer(IConnecter* connecter);
  ~CEchoServer();
  CEchoServer(const CEchoServer&) = delete;
  CEchoServer& operator=(const CEchoServer&) = delete;
  HRESULT Start(uint16_t port, uint16_t* bound);
  void Stop();
  uint64_t Answered() const;
  EchoCounts Counts() const;

 private:
  IConnecter* m_connecter;
  IQKUnknown* m_events = nullptr;
  uint16_t m_port = 0;
  std::shared_ptr<State> m_state;
};

// Sends `requests` requests of `size` body bytes over `connections`
// connections to 127.0.0.1:port, each connection one request at a time,
// and checks every answer's body. Prints the round trips per second.
// Returns 0 when every request was answered correctly.
int RunEchoClient(IConnecter* connecter, uint16_t port, uint32_t requests, uint32_t size, uint32_t connections);
