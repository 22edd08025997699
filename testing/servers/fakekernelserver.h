// A stand-in for the station and channel servers: listens on loopback
// through the real transport, reads each request's header, and answers by
// a script per message code. It can answer well (echoing the requester,
// permission name and session as a server does), with a non-zero Result,
// with a foreign requester echo, with a cut body, not at all, or later
// (held until the test lets it go). Handshakes (21, 41) are answered with
// the server's session text and number and, for 41, the heartbeat end
// point, interval and quiet service types set on the server.
//
// Requests arrive on the transport's I/O worker; every member the test
// reads or sets is guarded by the server's lock, which is never held while
// the transport is called.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/endpoint.h"
#include "shared/icomm.h"
#include "shared/iconnecter.h"
#include "shared/qkptr.h"

class CMsgResponseHeader;

namespace fakeservers {

using Bytes = std::vector<uint8_t>;

// The members of an answer after its response header, as SetAnswerBody
// takes them: the whole answer written, less its header's bytes (none when
// it cannot be written).
Bytes MembersOf(const CMsgResponseHeader& answer);

enum class Reply {
  kAnswer,         // a good answer
  kNonZeroResult,  // Result set to the script's result value
  kForeignEcho,    // another requester id echoed
  kForeignSession, // another session number echoed
  kTruncated,      // the answer cut in the middle of its members
  kNone,           // never answered
  kHeld,           // kept until ReleaseHeld
};

struct Script {
  Reply reply = Reply::kAnswer;
  uint32_t result = 1;  // for kNonZeroResult
};

// One request as the server saw it.
struct SeenRequest {
  uint16_t code = 0;
  Bytes body;
};

class CFakeKernelServer : public ICommEvent, public IRequestionSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Listens on 127.0.0.1, any port, through `connecter`.
  HRESULT Open(IConnecter* connecter);
  // Stops listening and closes the accepted connections.
  void Close();
  uint16_t Port() const;

  void SetScript(uint16_t code, const Script& script);
  // Bytes that follow the response header inside an answer of `code`
  // (the answer's own members, as the test writes them); none by default.
  void SetAnswerBody(uint16_t code, const Bytes& members);
  // Makes the members of each answer of `code` at the time it is answered,
  // instead of a fixed body (null goes back to the fixed one). Called on
  // the transport's I/O worker without the server's lock, so it may ask
  // the server (Seen, SeenCount).
  using AnswerMaker = std::function<Bytes()>;
  void SetAnswerMaker(uint16_t code, AnswerMaker maker);
  // Session values that handshakes hand out.
  void SetSession(const std::wstring& text, uint32_t number);
  // What a channel handshake answer names for the heartbeat.
  void SetHeartbeat(const ModeEndPoint& endPoint, uint32_t intervalMs, const std::vector<uint32_t>& quiet);
  // The address this node is seen at (the handshakes' ObservedAddress).
  void SetObservedAddress(uint32_t address);

  std::vector<SeenRequest> Seen() const;
  size_t SeenCount(uint16_t code) const;
  // Sends the held answers; the count sent.
  size_t ReleaseHeld();

  // ICommEvent (the listener's accepted connections)
  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

  // IRequestionSink2
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override;
  HRESULT OnRequestRejected(IComm* comm, uint32_t sequence, int32_t status, bool* stop) override;
  HRESULT OnClosed(IComm* comm, int32_t reason) override;

 protected:
  CFakeKernelServer() = default;
  ~CFakeKernelServer() = default;

 private:
  // The answer body for a request of `code`, per the script.
  Bytes Answer(uint16_t code, const Bytes& requestBody, const Script& script);

  struct Held {
    CQKPtr<IComm> comm;
    CQKPtr<IMessage> reply;
  };

  mutable std::mutex m_lock;
  CQKPtr<IConnecter> m_connecter;
  IpEndPoint m_bound{0, 0};
  std::map<uint16_t, Script> m_scripts;
  std::map<uint16_t, Bytes> m_answerBodies;
  std::map<uint16_t, AnswerMaker> m_answerMakers;
  std::wstring m_sessionText = L"fake-session";
  uint32_t m_sessionNumber = 1;
  ModeEndPoint m_heartbeatEndPoint = kNullModeEndPoint;
  uint32_t m_heartbeatInterval = 0xFFFFFFFFu;
  std::vector<uint32_t> m_quiet;
  uint32_t m_observed = 0x7F000001u;
  std::vector<SeenRequest> m_seen;
  std::vector<Held> m_held;
  std::vector<CQKPtr<IComm>> m_comms;
};

CQKPtr<CFakeKernelServer> MakeFakeKernelServer();

}  // namespace fakeservers
