// The swarm's fixed nodes, in the swarm's own process on 127.0.0.1: the
// stand-in channel server and the live source peer (the demo's generated
// stream, listed to viewers as the channel's media server), as zepplay
// --serve runs them.
#pragma once

#include <cstdint>
#include <string>

#include "shared/qkptr.h"
#include "testing/servers/fakekernelserver.h"
#include "tools/demo/play/channelscript.h"
#include "tools/demo/play/sourcepeer.h"
#include "tools/demo/play/sourcewindow.h"

struct SwarmStage {
  CQKPtr<fakeservers::CFakeKernelServer> server;
  CQKPtr<CSourceOwner> owner;
  CQKPtr<CSourcePeer> peer;
  CLiveSource source;
  ChannelScript script;
  std::wstring address;  // the channel address viewers are handed
  bool fabrion = false;
  bool winsock = false;

  // Brings the server and the source up; false with *error set.
  bool Open(const SourceWindowSpec& spec, std::string* error);
  ~SwarmStage();
};
