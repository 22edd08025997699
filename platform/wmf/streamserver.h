// The HTTP server behind the network sink: listens on a loopback port and
// streams the current ASF stream to every client that asks for it. A client
// gets the response head, then the stream's header, then every data unit
// pushed after that, until the stream ends or the server closes.
//
// Bounds: at most the set number of connections (more are answered 503 and
// closed); a request head of at most kMaxRequestBytes within
// kRequestTimeoutMs; at most kMaxQueuedBytes waiting for one client (a
// client that lags further is dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/types.h"

namespace wmf {

class CStreamServer {
 public:
  using Unit = std::shared_ptr<const std::vector<uint8_t>>;

  static constexpr size_t kMaxQueuedBytes = 16u << 20;
  static constexpr DWORD kRequestTimeoutMs = 10000;
  static constexpr DWORD kDefaultMaxClients = 5;
  static constexpr DWORD kMaxClientsLimit = 64;

  CStreamServer() = default;
  ~CStreamServer();
  CStreamServer(const CStreamServer&) = delete;
  CStreamServer& operator=(const CStreamServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port); *bound gets the port.
  HRESULT Open(uint16_t port, uint16_t* bound);
  // Stops listening and closes every connection before it returns.
  void Close();
  bool IsOpen() const { return open_.load(); }
  // Closes every client connection (soon, on the server's thread).
  void DisconnectAll();
  void SetMaxClients(DWORD count);
  DWORD MaxClients() const { return maxClients_.load(); }
  // Clients whose request was taken and that are being served.
  DWORD ClientCount() const { return served_.load(); }

  // A new stream: its header. Clients of an earlier stream are closed;
  // clients that wait for a stream start with this header.
  void SetHeader(Unit header);
  // The next data unit, for every client that has the header.
  void Push(Unit unit);
  // The stream ended: each client is closed once it has been sent what was
  // queued for it; later clients wait for the next header.
  void End();

 private:
  // Reading its request; waiting for a stream's header; streaming; closing
  // once its answer is sent.
  enum class State { kReading, kWaiting, kStreaming, kClosing };
  struct Client {
    int fd = -1;
    State state = State::kReading;
    std::string request;
    std::deque<Unit> queue;
    size_t sentOfFront = 0;
    size_t queuedBytes = 0;
    bool closeWhenSent = false;
    bool drop = false;
    DWORD since = 0;
  };

  void Run();
  void Wake();
  void AcceptAll();
  void ReadFrom(Client& client);
  void SendTo(Client& client);
  void TakeRequest(Client& client);
  static void Enqueue(Client& client, Unit unit);
  void CountServed();

  mutable std::mutex lock_;
  std::vector<Client> clients_;
  Unit header_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
  std::atomic<DWORD> maxClients_{kDefaultMaxClients};
  std::atomic<DWORD> served_{0};
};

}  // namespace wmf
