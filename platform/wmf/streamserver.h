// The HTTP server behind the network sink: listens on a loopback port and
// streams the current ASF stream to the client it was made for. Every local
// process, and a web page that reaches the port through a rebound name, can
// connect, so only a request for the secret path made at Open (128 random
// bits, new for each Open) with a Host of 127.0.0.1:<port> or
// localhost:<port> (or none, in HTTP/1.0) and no Origin is served; another
// path is 404, another Host or an Origin 403.
//
// A client served gets the response head, then the stream's header, then the
// data units from one that starts a video key frame on, so its first picture
// is whole: the units since the latest key frame are kept and a new client
// is handed them at once; a client that came before any is handed nothing
// but the header until the next key frame. The first packet a client gets
// is rebuilt without the video before the key frame
// (DropVideoBeforeKeyFrame), so no frame decodes against a missing picture.
//
// Bounds: at most the set number of clients served; when they are all taken
// the one served longest gives way to a newcomer holding the path (only the
// player the URL was handed to holds it, so a stale reader never keeps it
// out). At most kMaxPending other connections (reading their request or
// being answered with an error); past that one of them is closed for the
// newcomer: the oldest that has sent nothing for kSilentTimeoutMs, else the
// oldest. New connections are accepted on every wake, as many as are
// queued, and what they sent with the connection is read at once, so a
// player's request is taken before later connections can push it out. A
// connection that sends nothing within kSilentTimeoutMs is closed; a
// request head of at most kMaxRequestBytes within kRequestTimeoutMs; at
// most kMaxQueuedBytes waiting for one client (a
// client that lags further is dropped); at most kMaxKeptBytes kept since the
// latest key frame.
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
#include "platform/wmf/asflayout.h"

namespace wmf {

class CStreamServer {
 public:
  using Unit = std::shared_ptr<const std::vector<uint8_t>>;

  static constexpr size_t kMaxQueuedBytes = 16u << 20;
  static constexpr DWORD kRequestTimeoutMs = 10000;
  static constexpr DWORD kSilentTimeoutMs = 1000;
  static constexpr DWORD kDefaultMaxClients = 5;
  static constexpr DWORD kMaxClientsLimit = 64;
  static constexpr size_t kMaxPending = 256;
  static constexpr size_t kMaxKeptBytes = 8u << 20;

  CStreamServer() = default;
  ~CStreamServer();
  CStreamServer(const CStreamServer&) = delete;
  CStreamServer& operator=(const CStreamServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port); *bound gets the port.
  // A new secret path is made each time.
  HRESULT Open(uint16_t port, uint16_t* bound);
  // The path the stream is served at, "/" and 32 hex digits; empty when
  // not open.
  std::string Path() const;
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
  // The next data unit, for every client that has the header (from a key
  // frame on).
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
    // It has sent something.
    bool heard = false;
    // Streaming, it has been sent a unit that starts a key frame.
    bool synced = false;
    DWORD since = 0;
    // Accept order: the lowest is the oldest.
    uint64_t serial = 0;
  };

  void Run();
  void Wake();
  void AcceptAll();
  // The connection not served that gives way to a newcomer; null while
  // there is room.
  Client* PendingToGiveUp(DWORD now);
  void ReadFrom(Client& client);
  void SendTo(Client& client);
  void TakeRequest(Client& client);
  // The client now served: the oldest other one gives way when all places
  // are taken.
  void MakeRoomFor(const Client& client);
  // Starts streaming the current stream to a client: header, then the units
  // kept since the latest key frame.
  void StartStream(Client& client);
  static void Enqueue(Client& client, Unit unit);
  static bool IsServed(const Client& client);
  void CountServed();

  mutable std::mutex lock_;
  std::vector<Client> clients_;
  Unit header_;
  // The header's layout, when it reads as one; without it every unit counts
  // as a start.
  AsfLayout layout_;
  bool layoutKnown_ = false;
  // The units since the latest one that starts a key frame, that one as a
  // reader starts with it (empty while none came since the header or the
  // kept bytes passed kMaxKeptBytes).
  std::vector<Unit> kept_;
  size_t keptBytes_ = 0;
  std::string path_;
  uint16_t port_ = 0;
  uint64_t nextSerial_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
  std::atomic<DWORD> maxClients_{kDefaultMaxClients};
  std::atomic<DWORD> served_{0};
};

}  // namespace wmf
