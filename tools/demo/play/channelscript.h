// What the demo's channel server answers: the channel record (45) with the
// source window's block and window sizes and the package rate, the channel's
// information (43) with an id, its name and that record (the control bar
// shows the name of a channel whose information names an id), the peer list
// (47) naming the source peer as a media server on loopback, and the channel
// status (46) as a channel server answers it: made when it is asked, its
// stream starting under header 1 a little into the source's live window as
// it is then, with the count of the viewers in the channel then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/isamplemanager.h"
#include "shared/qkptr.h"
#include "testing/servers/fakekernelserver.h"

struct ChannelScript {
  uint32_t blockSize = 8;
  uint32_t windowSize = 512;
  uint32_t firstId = 1000;  // the status never starts the stream before it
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
// The status with the stream starting at the script's firstId and its
// clientCount; and with the stream starting at `startId` and `clientCount`
// viewers.
std::vector<uint8_t> ChannelStatusMembers(const ChannelScript& script);
std::vector<uint8_t> ChannelStatusMembers(const ChannelScript& script, uint32_t startId, uint32_t clientCount);

// Where a viewer asking now starts its stream: the source window's first
// package id (`liveFirst`) plus a margin of kStartMargin packages, rounded
// up to whole blocks, so what it asks for first is still held when it asks;
// never before the script's firstId.
constexpr uint32_t kStartMargin = 64;
uint32_t LiveStartId(const ChannelScript& script, uint32_t liveFirst);

// Viewers in the channel as the server saw them: enterings (45) less
// leaving reports (48 with service type 0); never below 0.
uint32_t ViewersInChannel(fakeservers::CFakeKernelServer* server);

// Sets the four answers on `server`, the status fixed (ChannelStatusMembers
// of the script), for stages that place the viewer's start themselves.
void ScriptChannelServer(fakeservers::CFakeKernelServer* server, const ChannelScript& script);
// Sets the answers on `server` as a channel server gives them: the record, information and peer list
// fixed, the status made at each request from `liveWindow` (the source's
// window, held) and the viewers the server has seen enter and leave.
void ScriptChannelServer(fakeservers::CFakeKernelServer* server, const ChannelScript& script,
                         ISampleManager* liveWindow);

// The service types of the reports (48) the server has seen, in order.
std::vector<uint32_t> ReportedServiceTypes(fakeservers::CFakeKernelServer* server);
