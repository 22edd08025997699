// The runtime's creation functions.
#include "platform/wmf/networksink.h"
#include "platform/wmf/syncreader.h"
#include "platform/wmf/writer.h"
#include "platform/wmf/wmsdk.h"

// The first two arguments are ignored. *reader is written even on failure, so the caller then
// finds null there.
HRESULT WMCreateSyncReader(IUnknown* /*cert*/, DWORD /*rights*/, IWMSyncReader** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = wmf::CWMSyncReader::Create();
  return *reader ? S_OK : E_OUTOFMEMORY;
}

// Any null from Create is reported as E_OUTOFMEMORY.
HRESULT WMCreateWriter(IUnknown* /*cert*/, IWMWriter** writer) {
  if (writer == nullptr) return E_POINTER;
  *writer = wmf::CWMWriter::Create();
  return *writer ? S_OK : E_OUTOFMEMORY;
}

// Only a null `sink` returns without writing through it.
HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** sink) {
  if (sink == nullptr) return E_POINTER;
  *sink = wmf::CWMWriterNetworkSink::Create();
  return *sink ? S_OK : E_OUTOFMEMORY;
}
