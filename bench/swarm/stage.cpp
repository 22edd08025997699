/*
 * Brings up the channel server, source and peer in order of dependence, then tears them down in
 * the destructor. The script and address come last because they need ports known only after
 * listening. Server and owner are given the same session text and number.
 */
#include "bench/swarm/stage.h"

#include "platform/net/winsock.h"
#include "shared/loader.h"
#include "stravon/core/kernel/kernelfabrion.h"

namespace {
constexpr wchar_t kSessionText[] = L"swarm-session";
constexpr uint32_t kSessionNumber = 9;
}  // namespace

bool SwarmStage::Open(const SourceWindowSpec& spec, std::string* error) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    *error = "the socket layer does not start";
    return false;
  }
  // Set as soon as the step succeeds, so that after a later failure the destructor undoes just
  // what was started.
  winsock = true;
  SetKernelModuleFolder(ThisModuleFolder());
  if (FAILED(StartFabrion())) {
    *error = "the factory module does not start";
    return false;
  }
  fabrion = true;
  CQKPtr<IConnecter> connecter = GetConnecter();
  CQKPtr<ITessory> tessory = GetTessory();
  if (!connecter || !tessory) {
    *error = "the factory module has no connecter or utility factory";
    return false;
  }
  server = fakeservers::MakeFakeKernelServer();
  if (FAILED(server->Open(connecter.Get()))) {
    *error = "the channel server cannot listen on loopback";
    return false;
  }
  server->SetSession(kSessionText, kSessionNumber);
  if (!source.Make(tessory.Get(), spec, error)) return false;
  owner = CreatePooled<CSourceOwner>();
  owner->Set(source.Window().Get(), kSessionText, kSessionNumber);
  peer = CreatePooled<CSourcePeer>();
  if (FAILED(peer->Open(connecter.Get(), owner.Get()))) {
    *error = "the source peer cannot listen on loopback";
    return false;
  }
  source.Start();
  script.blockSize = spec.blockSize;
  script.windowSize = spec.windowSize;
  script.firstId = spec.firstId;
  script.sourcePort = peer->Port();
  // The rate stays a fraction: a total count of 750 over 30 seconds goes in as 750/30.
  script.rateNumerator = static_cast<uint32_t>(source.TotalCount());
  script.rateDenominator = static_cast<uint32_t>(spec.media.seconds);
  script.name = L"ZEPTRA swarm channel";
  ScriptChannelServer(server.Get(), script);
  address = L"ZEPTRA://LIVE/C=TCP:127.0.0.1:" + std::to_wstring(server->Port());
  return true;
}

SwarmStage::~SwarmStage() {
  source.Stop();
  if (peer) peer->Close();
  if (owner) owner->Set(nullptr, L"", 0);
  if (server) server->Close();
  // These references are dropped by hand because members are destroyed only after the destructor's
  // body, when the factory and socket layer have already stopped.
  peer = nullptr;
  owner = nullptr;
  server = nullptr;
  if (fabrion) StopFabrion();
  if (winsock) WSACleanup();
}
