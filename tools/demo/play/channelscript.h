// What the demo's channel server answers: the channel record (45) with the
// source window's block and window sizes and the package rate, the channel's
// information (43) with an id, its name and that record (the control bar
// shows the name of a channel whose information names an id), the peer list
// (47) naming the source peer as a media server on loopback, and the channel
// status (46) whose stream starts at the source window's first package under
// header 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/servers/fakekernelserver.h"

struct ChannelScript {
  uint32_t blockSize = 8;
  uint32_t windowSize = 512;
  uint32_t firstId = 1000;
  uint32_t bufferLimit = 64;  // packages the viewer's stream buffers at most
  uint32_t startDelayMs = 0;     // how far behind the live edge the viewer plays
  uint16_t sourcePort = 0;
  uint32_t clientCount = 2;
  // Packages a second, as numerator over denominator.
  uint32_t rateNumerator = 25;
  uint32_t rateDenominator = 1;
  std::wstring name = L"ZEPTRA demo channel";
};

std::vector<uint8_t> ChannelRecordMembers(const ChannelScript& script);
std::vector<uint8_t> ChannelInfoMembers(const ChannelScript& script);
std::vector<uint8_t> PeerListMembers(const ChannelScript& script);
std::vector<uint8_t> ChannelStatusMembers(const ChannelScript& script);

// Sets the four answers on `server`.
void ScriptChannelServer(fakeservers::CFakeKernelServer* server, const ChannelScript& script);

// The service types of the reports (48) the server has seen, in order.
std::vector<uint32_t> ReportedServiceTypes(fakeservers::CFakeKernelServer* server);
