// CWmvStreamProvider: the sample sink through which a play channel's media
// reaches the local media player server. The header and every package go
// into one received stream that the server's builder thread reads.
#pragma once

#include "shared/iplaychannel.h"
#include "shared/isamplesink.h"
#include "shared/qkptr.h"
#include "stravon/session/media/iwmvstreamprovider.h"
#include "stravon/session/media/receivedstream.h"

class CWmvStreamProvider : public IWmvStreamProvider, public ISampleSink {
 public:
  QK_CLASS(CWmvStreamProvider)
  QK_COUNTED_ACROSS_INTERFACES

  // Holds `playChannel` and makes a new received stream; E_INVALIDARG
  // without a play channel, E_UNEXPECTED when initialised already.
  HRESULT Initialize(IPlayChannel* playChannel);
  // The server is done with this provider: the stream is closed (a reader
  // waiting in it returns) and later sink calls are dropped. The sink may
  // stay registered with the play channel until that one closes.
  void Detach();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IWmvStreamProvider
  HRESULT GetStream(IStream** out) override;
  HRESULT IsStreamReady(bool* ready) override;

  // ISampleSink
  HRESULT OnStart(uint32_t firstSequence, uint32_t bufferLimit, uint32_t startDelayMs) override;
  HRESULT OnHeader(const ChannelRecord* record, IQKUnknown* headerData) override;
  HRESULT OnHeaderChange(const ChannelRecord* record, IQKUnknown* headerData) override;
  HRESULT OnSample(uint32_t packageId, uint32_t timeStamp, IQKUnknown* data) override;
  HRESULT OnStop(int32_t code) override;
  HRESULT OnStopAt(uint32_t nextSequence) override;

 protected:
  CWmvStreamProvider() = default;
  ~CWmvStreamProvider();

 private:
  HRESULT TakeHeader(const ChannelRecord* record, IQKUnknown* headerData);
  void ClearStream();

  CQKPtr<IPlayChannel> m_playChannel;
  CReceivedStream* m_stream = nullptr;  // one reference held
};

// A new provider for `playChannel` (count 1, owned by the caller).
HRESULT CreateWmvStreamProvider(IPlayChannel* playChannel, CQKPtr<CWmvStreamProvider>* out);
