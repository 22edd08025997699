/*
 * Drives one kernel session and turns its play-state calls into printed lines and into fields that
 * the caller reads. Open registers the viewer as the session's sink, so it comes before Play; Play
 * only hands over the address, and Playing turns true when OnPlaying arrives. The calls depend on
 * the caller running Pump. After Stop, LeftChannel is asked repeatedly until it returns true, and
 * then Close ends the session.
 */
#include "tools/demo/play/viewer.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ui/winuser.h"
#include "shared/iplaychannel.h"
#include "shared/iplaychanneladv.h"
#include "shared/isampleexistence.h"
#include "platform/win32/text.h"
#include "zeptractrl/session/channelwrapper.h"

bool CViewer::Open(const std::wstring& folder) {
  if (!m_session.Open(folder.c_str())) return false;
  m_session.SetPlayStateSink(this);
  return true;
}

bool CViewer::Play(const std::wstring& address) {
  CChannelWrapper* channel = m_session.OpenChannelUrl(address.c_str());
  if (channel == nullptr) {
    std::printf("viewer: the session refuses the address %s\n", platform::WideToUtf8(address).c_str());
    return false;
  }
  return m_session.PlayChannel(channel);
}

void CViewer::Stop() {
  // The reference is taken before the session stops, while the session still has the object to
  // give.
  m_leaving = CQKPtr<IPlayChannelAdv>(m_session.GetPlayChannelAdv());
  m_session.Stop();
  m_playing = false;
}

bool CViewer::LeftChannel() {
  if (!m_leaving) return true;
  uint32_t state = PLAYADV_CLEANING;
  // Only a state that was read and is not PLAYADV_STOPPED keeps the viewer waiting; a failed
  // GetState counts as having left, so the wait cannot hang on it.
  if (SUCCEEDED(m_leaving->GetState(&state)) && state != PLAYADV_STOPPED) return false;
  std::printf("viewer: stopped (the kernel's play channel has left the channel)\n");
  m_leaving = nullptr;
  return true;
}

void CViewer::Close() {
  m_leaving = nullptr;
  m_session.Close();
}

void CViewer::Pump() {
  MSG msg{};
  // GetMessageW blocks until a message comes. It returns 0 for WM_QUIT and -1 on an error, and
  // neither is dispatched.
  if (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

void CViewer::OnConnecting(CChannelWrapper*) {
  std::printf("viewer: connecting\n");
  std::fflush(stdout);
}

void CViewer::OnBuffering(CChannelWrapper*) {
  std::printf("viewer: buffering\n");
  std::fflush(stdout);
}

void CViewer::OnPlaying(CChannelWrapper*, const std::wstring& url) {
  m_url = platform::WideToUtf8(url);
  // "http://127.0.0.1:<port>[/<path>]"
  constexpr char kPrefix[] = "http://127.0.0.1:";
  unsigned long port = 0;
  if (m_url.rfind(kPrefix, 0) == 0) port = std::strtoul(m_url.c_str() + sizeof(kPrefix) - 1, nullptr, 10);
  // A number too large for a port becomes 0 instead of being cut to 16 bits, where 70000 would
  // turn into 4464.
  m_port = port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
  std::printf("viewer: playing, the local media player server listens on 127.0.0.1:%u\n", m_port);
  std::fflush(stdout);
  m_playing = true;
}

std::string CViewer::PlayerPath() const {
  const size_t slash = m_url.find('/', sizeof("http://") - 1);
  return slash == std::string::npos ? std::string("/") : m_url.substr(slash);
}

void CViewer::OnError(CChannelWrapper*, uint32_t code) {
  std::printf("viewer: the kernel reports error 0x%08X\n", code);
  std::fflush(stdout);
  m_failed = true;
  m_error = code;
}

void CViewer::OnStopped(CChannelWrapper*) {
  std::printf("viewer: stopped\n");
  std::fflush(stdout);
  m_playing = false;
}

std::string CViewer::PlayStatus() {
  IPlayChannelAdv* player = m_session.GetPlayChannelAdv();
  if (player == nullptr) return "no play channel";
  CQKPtr<IPlayChannel> play;
  if (FAILED(player->GetPlayChannel(play.Put())) || !play) return "no play channel";
  uint32_t window = 0, real = 0, stdTick = 0, missed = 0;
  bool header = false;
  IdRange range{};
  char text[200];
  if (FAILED(play->GetSampleStatus(&window, &header, &range, &real, nullptr))) return "no sample manager";
  // A failure here does not end the report: the stream is shown as "none" and missed keeps its 0.
  const bool stream = SUCCEEDED(play->GetStreamStatus(&stdTick, &missed));
  std::snprintf(text, sizeof text, "window %u, header %s, ids %u +%u, %u packages held, stream %s, %u missed",
                window, header ? "held" : "missing", range.first, range.count, real, stream ? "running" : "none",
                missed);
  return text;
}
