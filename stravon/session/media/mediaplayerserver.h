// CMediaPlayerServer: the local media player server of one play channel. A
// WMV stream provider registered as the channel's sample sink collects the
// media; a NetMMSBuilder thread re-serves it on a loopback HTTP port.
// Calls are serialised by the owner (the player-facing play channel's lock).
#pragma once

#include "shared/imediaplayerserver.h"
#include "shared/iplaychannel.h"
#include "shared/iplayerurl.h"
#include "shared/qkptr.h"
#include "stravon/session/media/netmmsbuilder.h"
#include "stravon/session/media/wmvstreamprovider.h"

class CMediaPlayerServer : public IMediaPlayerServer, public IPlayerUrl {
 public:
  QK_CLASS(CMediaPlayerServer)
  QK_COUNTED_ACROSS_INTERFACES

  // The creation step: the play channel to serve (held; the previous one is
  // released). Null leaves the server without one.
  void SetPlayChannel(IPlayChannel* playChannel);

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Start(const IpEndPoint* endPoint) override;
  HRESULT Stop() override;
  HRESULT GetEndPoint(IpEndPoint* out) override;
  // Fails with the builder's last set-up failure once it has given up.
  HRESULT IsPlayed(bool* out) override;
  // IPlayerUrl: the network sink's URL, E_UNEXPECTED until it listens.
  HRESULT GetPlayerUrl(wchar_t* url, uint32_t* length) override;

 protected:
  CMediaPlayerServer() = default;
  // A server released while started is stopped first, so its thread ends.
  ~CMediaPlayerServer();

 private:
  CQKPtr<IPlayChannel> m_playChannel;
  CQKPtr<CWmvStreamProvider> m_provider;
  CQKPtr<NetMMSBuilder> m_builder;
};

// A new server bound to `playChannel` (may be null), not started; count 1,
// owned by the caller. E_INVALIDARG when out is null.
HRESULT CreateMediaPlayerServer(IPlayChannel* playChannel, IMediaPlayerServer** out);
