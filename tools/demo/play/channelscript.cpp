/*
 * Turns one ChannelScript into the answer bodies a fake kernel server sends, and reads the
 * requests that server has seen back into a viewer count. Answers are filled through their message
 * types and made into bytes by MembersOf, except the channel record, which is copied as raw
 * memory. The shorter ScriptChannelServer sets fixed bodies; the one with a window calls it first,
 * then gives the status a maker that joins LiveStartId and ViewersInChannel at each request.
 */
#include "tools/demo/play/channelscript.h"

#include <cstring>

#include "shared/buffer.h"
#include "shared/channelrecord.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

using fakeservers::MembersOf;

ChannelRecord RecordOf(const ChannelScript& script) {
  ChannelRecord record{};
  // Block size, window size, two words unused here, then the package rate
  // as numerator and denominator.
  const uint32_t words[6] = {script.blockSize, script.windowSize, 0, 0, script.rateNumerator,
                             script.rateDenominator};
  // Copies 24 bytes, six words of four in the host's byte order, so the record's block must hold
  // at least that many.
  std::memcpy(record.block, words, sizeof words);
  return record;
}

}  // namespace

std::vector<uint8_t> ChannelRecordMembers(const ChannelScript& script) {
  const ChannelRecord record = RecordOf(script);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(p, p + sizeof record);
}

std::vector<uint8_t> ChannelInfoMembers(const ChannelScript& script) {
  CGetChannelInfoResponse answer;
  answer.Info.Id.SetText(L"demo");
  answer.Info.Name.SetText(script.name.c_str());
  answer.Info.ChannelRecord.Set(RecordOf(script));
  return MembersOf(answer);
}

std::vector<uint8_t> PeerListMembers(const ChannelScript& script) {
  CGetPeersResponse answer;
  CPeerRecord& source = answer.Peers.Add();
  source.EndPoint.Set(ModeEndPoint{EPM_TCP, kLoopback, script.sourcePort});
  source.Kind.Set(0);  // a media server
  return MembersOf(answer);
}

std::vector<uint8_t> ChannelStatusMembers(const ChannelScript& script, uint32_t startId, uint32_t clientCount) {
  CGetChannelNowStatusResponse answer;
  answer.StreamStartBlock.Set(MsgBlock20{1u, startId, 0xFFFFFFFFu, script.startDelayMs, script.bufferLimit});
  answer.ClientCount.Set(clientCount);
  return MembersOf(answer);
}

std::vector<uint8_t> ChannelStatusMembers(const ChannelScript& script) {
  return ChannelStatusMembers(script, script.firstId, script.clientCount);
}

uint32_t LiveStartId(const ChannelScript& script, uint32_t liveFirst) {
  // A block size of 0 counts as 1, which keeps the division below defined and means no rounding.
  const uint64_t block = script.blockSize == 0 ? 1 : script.blockSize;
  // With blocks of 8 and liveFirst 1003, 1003 + 64 = 1067 is rounded up to 1072. The sum is 64
  // bits wide so that an id near the top of the range does not wrap.
  const uint64_t start = (uint64_t{liveFirst} + kStartMargin + block - 1) / block * block;
  if (start < script.firstId) return script.firstId;
  // The cap leaves room for a whole window of ids above the start within 32 bits; the capped value
  // is not rounded to a block.
  return start > 0xFFFFFFFFu - script.windowSize ? 0xFFFFFFFFu - script.windowSize : static_cast<uint32_t>(start);
}

uint32_t ViewersInChannel(fakeservers::CFakeKernelServer* server) {
  const size_t entered = server->SeenCount(kEnterChannelCode);
  size_t left = 0;
  for (uint32_t type : ReportedServiceTypes(server)) left += type == 0 ? 1 : 0;
  // The enterings are counted before the reports are read, so a viewer that enters and leaves in
  // between shows up only as left; the difference is then held at 0 instead of wrapping.
  return entered > left ? static_cast<uint32_t>(entered - left) : 0;
}

void ScriptChannelServer(fakeservers::CFakeKernelServer* server, const ChannelScript& script) {
  server->SetAnswerBody(kEnterChannelCode, ChannelRecordMembers(script));
  server->SetAnswerBody(kGetChannelInfoCode, ChannelInfoMembers(script));
  server->SetAnswerBody(kGetPeersCode, PeerListMembers(script));
  server->SetAnswerBody(kGetChannelNowStatusCode, ChannelStatusMembers(script));
}

void ScriptChannelServer(fakeservers::CFakeKernelServer* server, const ChannelScript& script,
                         ISampleManager* liveWindow) {
  ScriptChannelServer(server, script);
  // The maker lives inside the server, which it is only called by: it
  // holds the window, not the server.
  CQKPtr<ISampleManager> window(liveWindow);
  server->SetAnswerMaker(kGetChannelNowStatusCode, [server, script, window]() {
    // Without a window, first stays at the script's firstId: with the defaults the stream then
    // starts at 1064, which is 1000 plus the margin.
    IdRange range{script.firstId, 0};
    if (window) window->GetRange(&range);
    // The viewer asking is already counted: it entered (45) before.
    return ChannelStatusMembers(script, LiveStartId(script, range.first), ViewersInChannel(server));
  });
}

std::vector<uint32_t> ReportedServiceTypes(fakeservers::CFakeKernelServer* server) {
  std::vector<uint32_t> types;
  for (const auto& seen : server->Seen()) {
    if (seen.code != kServiceReportCode) continue;
    CServiceReportRequest report;
    // A report that does not parse is left out, so the list can be shorter than the count of
    // reports seen, and ViewersInChannel does not take such a report as a leaving.
    if (report.ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()))
      types.push_back(report.Entries.ServiceType.Get());
  }
  return types;
}
