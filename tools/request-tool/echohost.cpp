/*
 * Turns a request around inside SendRequest: its body is copied into a reply made by m_maker, and
 * the reply goes to the callback before the call returns. SetCallback must have come first, or the
 * request is refused with E_UNEXPECTED. m_lock guards only the callback pointer and is not held
 * while the callback runs.
 */
#include "tools/request-tool/echohost.h"

#include <utility>

HRESULT CEchoHost::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IAsyncAccess>(this, iid, out);
}

HRESULT CEchoHost::GetVersion(uint16_t* version, uint16_t* minVersion) {
  if (version != nullptr) *version = kToolVersion;
  if (minVersion != nullptr) *minVersion = kToolMinVersion;
  return S_OK;
}

HRESULT CEchoHost::SetCallback(IAsyncAccessCallback* callback) {
  CQKPtr<IAsyncAccessCallback> old;  // released after the lock
  CQKPtr<IAsyncAccessCallback> fresh(callback);
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::exchange(m_callback, std::move(fresh));
  return S_OK;
}

HRESULT CEchoHost::CreateMessage(const PeerInfo* peer, IMessage** out) { return m_maker->CreateMessage(peer, out); }

HRESULT CEchoHost::CreateReply(const PeerInfo* peer, IMessage* request, IMessage** reply) {
  return m_maker->CreateReply(peer, request, reply);
}

HRESULT CEchoHost::SendRequest(const PeerInfo* peer, IMessage* request) {
  // A counted copy keeps the callback alive through OnResponse even if SetCallback replaces it
  // meanwhile.
  CQKPtr<IAsyncAccessCallback> callback;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    callback = m_callback;
  }
  if (!callback || peer == nullptr || request == nullptr) return E_UNEXPECTED;
  CQKPtr<IMessage> reply;
  HRESULT hr = CreateReply(peer, request, reply.Put());
  if (FAILED(hr)) return hr;
  CQKPtr<IBufferBuilder> in, out;
  if (FAILED(request->GetBufferBuilder(in.Put())) || FAILED(reply->GetBufferBuilder(out.Put()))) return E_FAIL;
  if (in->GetSize() != 0 && out->Append(in->GetData(), in->GetSize()) == nullptr) return E_FAIL;
  if (FAILED(hr = reply->Finalize())) return hr;
  // Counted before delivery, so a reply whose OnResponse fails still counts as answered.
  ++m_answered;
  return callback->OnResponse(peer, reply.Get());
}
