/*
 * Creates sync readers and drains them into plain Sample values, whose bytes are copied out of
 * each SDK buffer so that they outlive it.
 */
#include "platform/wmf/tests/readerhelpers.h"

namespace wmftest {

CComPtr<IWMSyncReader> MakeReader() {
  CComPtr<IWMSyncReader> reader;
  if (FAILED(WMCreateSyncReader(nullptr, 0, reader.Receive()))) reader.Reset();
  return reader;
}

HRESULT ReadOne(IWMSyncReader* reader, WORD stream, Sample* sample) {
  CComPtr<INSSBuffer> buffer;
  const HRESULT hr = reader->GetNextSample(stream, buffer.Receive(), &sample->time, &sample->duration, &sample->flags,
                                           &sample->output, &sample->stream);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD length = 0;
  buffer->GetBufferAndLength(&data, &length);
  sample->bytes.assign(data, data + length);
  return hr;
}

// Stops at the first failure, which at the end of a stream is the normal way out. If `limit` ends
// the loop instead, `last` holds the success of the final read, or S_OK for a limit of 0.
std::vector<Sample> ReadAll(IWMSyncReader* reader, WORD stream, HRESULT* last, size_t limit) {
  std::vector<Sample> samples;
  HRESULT hr = S_OK;
  while (samples.size() < limit) {
    Sample s;
    hr = ReadOne(reader, stream, &s);
    if (FAILED(hr)) break;
    samples.push_back(std::move(s));
  }
  if (last != nullptr) *last = hr;
  return samples;
}

CComPtr<IWMProfile> ProfileOf(IWMSyncReader* reader) {
  CComPtr<IWMProfile> profile;
  if (FAILED(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(profile.Receive())))) profile.Reset();
  return profile;
}

}  // namespace wmftest
