// The network sink: a writer sink that serves the ASF stream over HTTP on a
// loopback port through CStreamServer.
#pragma once

#include <atomic>

#include "platform/wmf/comobject.h"
#include "platform/wmf/streamserver.h"
#include "platform/wmf/wmsdk.h"

namespace wmf {

// Both interfaces are served by one object, so a client that asks the writer sink for
// IWMClientConnections reaches the same server.
class CWMWriterNetworkSink final : public IWMWriterNetworkSink, public IWMClientConnections {
 public:
  static CWMWriterNetworkSink* Create();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  // IWMWriterSink
  HRESULT OnHeader(INSSBuffer* header) override;
  HRESULT IsRealTime(BOOL* realTime) override;
  HRESULT AllocateDataUnit(DWORD size, INSSBuffer** unit) override;
  HRESULT OnDataUnit(INSSBuffer* unit) override;
  HRESULT OnEndWriting() override;
  // IWMWriterNetworkSink
  HRESULT SetMaximumClients(DWORD count) override;
  HRESULT GetMaximumClients(DWORD* count) override;
  HRESULT SetNetworkProtocol(WMT_NET_PROTOCOL protocol) override;
  HRESULT GetNetworkProtocol(WMT_NET_PROTOCOL* protocol) override;
  // Fails until Open has succeeded; length counts WCHARs, terminator included.
  HRESULT GetHostURL(WCHAR* url, DWORD* length) override;
  // In: the port asked for, at most 65535. Out: the port bound.
  HRESULT Open(DWORD* port) override;
  HRESULT Disconnect() override;
  HRESULT Close() override;
  // IWMClientConnections
  HRESULT GetClientCount(DWORD* count) override;
  WMF_REFCOUNTED

 private:
  // Constructor and destructor are private, so an instance comes from Create on the heap and
  // cannot be deleted directly from outside.
  CWMWriterNetworkSink() = default;
  ~CWMWriterNetworkSink() = default;

  CStreamServer server_;
  // Zero until Open succeeds and again after Close; atomic, so GetHostURL may read it while
  // another thread stores it.
  std::atomic<uint16_t> port_{0};
};

}  // namespace wmf
