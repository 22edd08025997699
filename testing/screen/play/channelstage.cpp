/*
 * Builds a live channel inside the test process out of a channel server, a media source and a peer
 * that serves the source's window. Start brings these up in dependency order, and the script that
 * ties them together goes to the server last. Stop takes them down again, guided by two flags and
 * null checks, so it also fits a Start that failed halfway.
 */
#include "testing/screen/play/channelstage.h"

#include "platform/net/winsock.h"
#include "shared/pooled.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "tools/demo/play/channelscript.h"

namespace screenplay {

namespace {

constexpr wchar_t kSessionText[] = L"screen-session";
constexpr uint32_t kSessionNumber = 9;
constexpr uint16_t kPackagesCode = 64;

bool Fail(std::string* error, const char* what) {
  *error = what;
  return false;
}

}  // namespace

bool ChannelStage::Start(const std::wstring& binFolder, const std::wstring& name, std::string* error) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return Fail(error, "the socket layer does not start");
  // Set only after WSAStartup succeeded, so that Stop calls WSACleanup exactly when there is a
  // start to balance; m_fabrion does the same for StopFabrion.
  m_winsock = true;
  SetKernelModuleFolder(binFolder);
  if (FAILED(StartFabrion())) return Fail(error, "the factory module does not start");
  m_fabrion = true;
  CQKPtr<IConnecter> connecter = GetConnecter();
  CQKPtr<ITessory> tessory = GetTessory();
  if (!connecter || !tessory) return Fail(error, "the factory module has no connecter or utility factory");

  m_server = fakeservers::MakeFakeKernelServer();
  if (FAILED(m_server->Open(connecter.Get()))) return Fail(error, "the channel server cannot listen on loopback");
  m_server->SetSession(kSessionText, kSessionNumber);

  // A window full from the start, as in a channel live for a while: the
  // player joins behind the live edge and plays on at once.
  SourceWindowSpec spec;
  spec.initialCount = spec.windowSize;
  if (!m_source.Make(tessory.Get(), spec, error)) return false;
  m_owner = CreatePooled<CSourceOwner>();
  // The owner gets the same session text and number as the server above; change them together.
  m_owner->Set(m_source.Window().Get(), kSessionText, kSessionNumber);
  m_peer = CreatePooled<CSourcePeer>();
  if (FAILED(m_peer->Open(connecter.Get(), m_owner.Get()))) return Fail(error, "the source peer cannot listen");
  m_source.Start();

  ChannelScript script;
  script.blockSize = spec.blockSize;
  script.windowSize = spec.windowSize;
  script.firstId = spec.firstId;
  // The port is known only once the peer has opened, so the script cannot be built earlier.
  script.sourcePort = m_peer->Port();
  script.name = name;
  ScriptChannelServer(m_server.Get(), script, m_source.Window().Get());
  return true;
}

// Unlike Stop, this keeps the server and peer objects, so their counts and reports can still be
// asked for afterwards.
void ChannelStage::GoAway() {
  m_source.Stop();
  if (m_peer) m_peer->Close();
  if (m_server) m_server->Close();
}

void ChannelStage::Stop() {
  m_source.Stop();
  if (m_peer) m_peer->Close();
  if (m_owner) m_owner->Set(nullptr, L"", 0);
  if (m_server) m_server->Close();
  // The references are dropped while the factory module still runs, since the server and peer were
  // opened with its connecter.
  m_peer = nullptr;
  m_owner = nullptr;
  m_server = nullptr;
  if (m_fabrion) StopFabrion();
  m_fabrion = false;
  if (m_winsock) WSACleanup();
  m_winsock = false;
}

std::wstring ChannelStage::Address() const {
  // Without a server the address ends in port 0.
  return L"ZEPTRA://LIVE/C=TCP:127.0.0.1:" + std::to_wstring(m_server ? m_server->Port() : 0);
}

std::vector<uint32_t> ChannelStage::ReportedServiceTypes() {
  return m_server ? ::ReportedServiceTypes(m_server.Get()) : std::vector<uint32_t>{};
}

size_t ChannelStage::PackagesAnswered() { return m_peer ? m_peer->Answered(kPackagesCode) : 0; }

}  // namespace screenplay
