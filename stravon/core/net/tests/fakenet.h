// Test doubles for the net task: a message over a plain byte buffer, a
// connecter that makes such messages, and a connection that keeps every
// request handed to it so a test can answer, refuse or time it out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/iconnecter.h"
#include "shared/imessage.h"
#include "shared/qkptr.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

class CFakeMessage : public IMessage {
 public:
  CFakeMessage();
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetBufferBuilder(IBufferBuilder** out) override;
  HRESULT GetCode(uint16_t* code) override;
  HRESULT GetKind(int32_t* kind) override;
  bool IsReply() override { return m_reply; }
  HRESULT GetStatus(uint8_t* status) override;
  HRESULT GetSequence(uint32_t* sequence) override;
  HRESULT GetSendTick(uint32_t* tick) override;
  HRESULT GetBodyLength(uint32_t* length) override;
  HRESULT SetVersion(uint16_t, uint16_t) override { return S_OK; }
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT SetStatus(uint8_t status) override;
  HRESULT SetCode(uint16_t code) override;
  HRESULT SetKind(uint8_t kind) override;
  HRESULT SetReply(uint8_t flag) override;
  // A request gets the next sequence of the test process.
  HRESULT Finalize() override;
  HRESULT ComputeChecksum() override { return S_OK; }
  uint8_t* GetRawData() override { return nullptr; }
  uint32_t GetTotalLength() override { return 0; }
  HRESULT Reset() override { return E_NOTIMPL; }
  HRESULT GetReceiveWindow(uint8_t**, uint32_t*) override { return E_NOTIMPL; }
  HRESULT OnReceived(uint32_t) override { return E_NOTIMPL; }
  bool IsComplete() override { return true; }
  HRESULT ResetHeader() override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer() override { return S_OK; }
  HRESULT Reserved(uint32_t, uint32_t) override { return S_OK; }

  void SetSequence(uint32_t sequence) { m_sequence = sequence; }
  Bytes Body();

 private:
  CQKPtr<IBufferBuilder> m_body;
  uint16_t m_code = 0;
  uint8_t m_kind = 0;
  bool m_reply = false;
  uint8_t m_status = 0;
  uint32_t m_sequence = 0;
};

CQKPtr<CFakeMessage> MakeFakeMessage();
// A reply of `code` to `sequence` carrying `body`.
CQKPtr<CFakeMessage> MakeReply(uint32_t sequence, uint16_t code, const Bytes& body);

class CFakeConnecter : public IConnecter {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Start(int32_t) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT SetSockSettings(int32_t, const IpEndPoint&, const wchar_t*, const wchar_t*) override { return E_NOTIMPL; }
  HRESULT SetTickSink(ITickSink*, uint32_t) override { return E_NOTIMPL; }
  HRESULT Connect(const IpEndPoint&, ICommEvent*, IComm**, uint16_t, uint16_t) override { return E_NOTIMPL; }
  HRESULT Listen(const IpEndPoint&, ICommEvent*, IpEndPoint*, uint16_t, uint16_t) override { return E_NOTIMPL; }
  HRESULT StopListen(const IpEndPoint&) override { return E_NOTIMPL; }
  HRESULT CreateMessage(IMessage** out) override;
  HRESULT CreateReply(IMessage*, IMessage**) override { return E_NOTIMPL; }
  HRESULT CreateBufferBuilder(IBufferBuilder**) override { return E_NOTIMPL; }
};

class CFakeComm : public IComm {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT SetContext(IQKUnknown*) override { return S_OK; }
  HRESULT GetContext(IQKUnknown** out) override;
  HRESULT GetDirection(int32_t* direction) override;
  HRESULT GetState(int32_t* state) override;
  bool IsConnected() override { return true; }
  HRESULT GetLocalEndPoint(IpEndPoint*) override { return E_NOTIMPL; }
  HRESULT GetPeerEndPoint(IpEndPoint*) override { return E_NOTIMPL; }
  HRESULT GetTargetEndPoint(IpEndPoint*) override { return E_NOTIMPL; }
  HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) override;
  HRESULT CancelRequest(uint32_t sequence) override;
  HRESULT Send(IMessage*) override { return S_OK; }
  HRESULT AddRequestSink(IRequestionSink2*) override { return S_OK; }
  HRESULT RemoveRequestSink(IRequestionSink2*) override { return S_OK; }
  HRESULT Close() override;
  HRESULT GetReservedValue(int32_t* value) override;
  HRESULT HasPendingRequests(bool* pending) override;
  HRESULT SetIdleTimeout(uint32_t) override { return S_OK; }

  // What SendRequest returns from now on (S_OK by default).
  void SetSendResult(HRESULT hr);
  // Sequences of the requests sent, in order, and of the cancels.
  std::vector<uint32_t> Sent();
  std::vector<uint32_t> Cancelled();
  // The last request's message.
  CQKPtr<IMessage> LastRequest();
  bool IsPending(uint32_t sequence);
  int CloseCount();

  // Delivers a reply like the connection does: the request is forgotten
  // unless the sink keeps it pending; a request no longer kept is still
  // delivered to `sink` when one is given (a late answer). Returns the
  // sink's result.
  HRESULT Answer(uint32_t sequence, uint16_t code, const Bytes& body, IResponseSink2* lateSink = nullptr);
  HRESULT Timeout(uint32_t sequence);
  HRESULT Reject(uint32_t sequence, int32_t reason);
  HRESULT Abandon(uint32_t sequence);

 private:
  CQKPtr<IResponseSink2> TakeSink(uint32_t sequence);

  std::mutex m_lock;
  HRESULT m_sendResult = S_OK;
  std::map<uint32_t, CQKPtr<IResponseSink2>> m_requests;
  std::vector<uint32_t> m_sent;
  std::vector<uint32_t> m_cancelled;
  CQKPtr<IMessage> m_last;
  int m_closes = 0;
};

CQKPtr<CFakeComm> MakeFakeComm();
CQKPtr<CFakeConnecter> MakeFakeConnecter();

}  // namespace nettest
