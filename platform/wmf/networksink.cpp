/*
 * Connects the writer's sink calls to a CStreamServer, which deals with the clients. The header
 * and each data unit are copied into shared read-only memory and passed to the server, so the
 * writer's buffers are not held after a call. Open must succeed before GetHostURL can answer, and
 * the port it stores is the one that appears in the URL. The methods return HRESULTs, with null
 * output pointers refused before the server is asked.
 */
#include "platform/wmf/networksink.h"

#include <string>

#include "platform/wmf/nssbuffer.h"

namespace wmf {

namespace {

// A copy of a buffer's bytes to share among the clients; null when it has
// none or memory runs out.
CStreamServer::Unit CopyUnit(INSSBuffer* buffer) {
  const BYTE* data = nullptr;
  DWORD length = 0;
  if (!BufferBytes(buffer, &data, &length) || length == 0 || length > kMaxSampleSize) return nullptr;
  // The vector may throw when memory is short; caught here, the exception does not leave through a
  // COM method.
  try {
    return std::make_shared<const std::vector<uint8_t>>(data, data + length);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

CWMWriterNetworkSink* CWMWriterNetworkSink::Create() { return new (std::nothrow) CWMWriterNetworkSink(); }

HRESULT CWMWriterNetworkSink::QueryInterface(REFIID iid, void** object) {
  return QueryFromTable(iid, object,
                        {{&IID_IWMWriterNetworkSink, static_cast<IWMWriterNetworkSink*>(this)},
                         {&IID_IWMWriterSink, static_cast<IWMWriterNetworkSink*>(this)},
                         {&IID_IWMClientConnections, static_cast<IWMClientConnections*>(this)}});
}

HRESULT CWMWriterNetworkSink::OnHeader(INSSBuffer* header) {
  CStreamServer::Unit unit = CopyUnit(header);
  if (!unit) return E_INVALIDARG;
  server_.SetHeader(std::move(unit));
  return S_OK;
}

HRESULT CWMWriterNetworkSink::IsRealTime(BOOL* realTime) {
  if (realTime == nullptr) return E_POINTER;
  *realTime = TRUE;
  return S_OK;
}

HRESULT CWMWriterNetworkSink::AllocateDataUnit(DWORD size, INSSBuffer** unit) {
  if (unit == nullptr) return E_POINTER;
  *unit = CNSSBuffer::Create(size);
  // Create returns null for two reasons, so the size is tested again to tell a bad argument from
  // lack of memory.
  if (*unit == nullptr) return size > kMaxSampleSize ? E_INVALIDARG : E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CWMWriterNetworkSink::OnDataUnit(INSSBuffer* unit) {
  CStreamServer::Unit bytes = CopyUnit(unit);
  if (!bytes) return E_INVALIDARG;
  server_.Push(std::move(bytes));
  return S_OK;
}

HRESULT CWMWriterNetworkSink::OnEndWriting() {
  server_.End();
  return S_OK;
}

HRESULT CWMWriterNetworkSink::SetMaximumClients(DWORD count) {
  if (count == 0 || count > CStreamServer::kMaxClientsLimit) return E_INVALIDARG;
  server_.SetMaxClients(count);
  return S_OK;
}

HRESULT CWMWriterNetworkSink::GetMaximumClients(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = server_.MaxClients();
  return S_OK;
}

HRESULT CWMWriterNetworkSink::SetNetworkProtocol(WMT_NET_PROTOCOL protocol) {
  // HTTP is the one protocol served, so there is no choice to store.
  return protocol == WMT_PROTOCOL_HTTP ? S_OK : E_INVALIDARG;
}

HRESULT CWMWriterNetworkSink::GetNetworkProtocol(WMT_NET_PROTOCOL* protocol) {
  if (protocol == nullptr) return E_POINTER;
  *protocol = WMT_PROTOCOL_HTTP;
  return S_OK;
}

HRESULT CWMWriterNetworkSink::GetHostURL(WCHAR* url, DWORD* length) {
  if (length == nullptr) return E_POINTER;
  if (!server_.IsOpen()) return NS_E_INVALID_REQUEST;
  const std::string path = server_.Path();
  const std::wstring text = L"http://127.0.0.1:" + std::to_wstring(port_.load()) + std::wstring(path.begin(), path.end());
  // Counted in WCHARs with the terminating zero: port 8080 and path "/abc" give 17 + 4 + 4 + 1 =
  // 26.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (url == nullptr) {
    *length = needed;
    return S_OK;
  }
  // A short buffer is left unwritten and the caller learns the length to retry with.
  if (*length < needed) {
    *length = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  // copy adds no terminator, so the next line writes it into the extra place counted in needed.
  text.copy(url, text.size());
  url[text.size()] = L'\0';
  *length = needed;
  return S_OK;
}

HRESULT CWMWriterNetworkSink::Open(DWORD* port) {
  if (port == nullptr) return E_POINTER;
  // Checked before the cast to 16 bits, which would turn 65536 into 0.
  if (*port > 0xFFFF) return E_INVALIDARG;
  uint16_t bound = 0;
  const HRESULT hr = server_.Open(static_cast<uint16_t>(*port), &bound);
  // On failure neither port_ nor the caller's value changes.
  if (FAILED(hr)) return hr;
  port_.store(bound);
  *port = bound;
  return S_OK;
}

HRESULT CWMWriterNetworkSink::Disconnect() {
  // Unlike Close, this leaves port_ alone, so the URL keeps its port.
  server_.DisconnectAll();
  return S_OK;
}

HRESULT CWMWriterNetworkSink::Close() {
  server_.Close();
  port_.store(0);
  return S_OK;
}

HRESULT CWMWriterNetworkSink::GetClientCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  *count = server_.ClientCount();
  return S_OK;
}

}  // namespace wmf
