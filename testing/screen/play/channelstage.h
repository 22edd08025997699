// A live channel served in this process for the player's screen tests, as
// zepplay serves it: the stand-in channel server (channel record and
// information, peer list, status, service reports) and a source peer that
// holds a full window of the generated demo media and keeps adding to it at
// the media's pace. The player under test joins it through the real kernel
// module by the address Address() gives.
//
// The transport and the live feed take real time; every wait on them is
// bounded by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/qkptr.h"
#include "testing/servers/fakekernelserver.h"
#include "tools/demo/play/sourcepeer.h"
#include "tools/demo/play/sourcewindow.h"

namespace screenplay {

class ChannelStage {
 public:
  ChannelStage() = default;
  ~ChannelStage() { Stop(); }
  ChannelStage(const ChannelStage&) = delete;
  ChannelStage& operator=(const ChannelStage&) = delete;

  // Starts the socket layer and the factory module from `binFolder` (with
  // its trailing separator), then the server and the source of a channel
  // named `name`. False, with *error set, when any step fails; Stop still
  // undoes what was started.
  bool Start(const std::wstring& binFolder, const std::wstring& name, std::string* error);
  // Ends the feed, closes the peer and the server, stops the factory module
  // and the socket layer. A second call does nothing.
  void Stop();
  // The channel goes away (as when its server is killed): the feed ends and
  // the peer and the server close their connections; the factory module
  // stays.
  void GoAway();

  // "ZEPTRA://LIVE/C=TCP:127.0.0.1:<server port>".
  std::wstring Address() const;
  // The service types of the reports the server has seen, in order (0 is
  // the leaving report).
  std::vector<uint32_t> ReportedServiceTypes();
  // How many requests of `code` the server has seen.
  size_t SeenCount(uint16_t code) const { return m_server ? m_server->SeenCount(code) : 0; }
  // How many package requests the source peer has answered.
  size_t PackagesAnswered();

 private:
  CQKPtr<fakeservers::CFakeKernelServer> m_server;
  CQKPtr<CSourceOwner> m_owner;
  CQKPtr<CSourcePeer> m_peer;
  CLiveSource m_source;
  bool m_fabrion = false;
  bool m_winsock = false;
};

}  // namespace screenplay
