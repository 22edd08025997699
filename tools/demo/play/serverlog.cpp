/*
 * Turns the requests a fake kernel server has recorded into readable lines on stdout. PrintNew
 * takes the server's list, goes on from the index where the last call stopped and gets each line
 * from DescribeRequest, which needs only the request code except for service reports, whose body
 * DescribeReport parses. The same pass counts viewers entering and leaving. Because the position
 * is a plain index kept between calls, one log has to stay with one server.
 */
#include "tools/demo/play/serverlog.h"

#include <chrono>
#include <cstdio>

#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace {

constexpr uint16_t kHandshakeCode = 41;

std::string AddressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return text;
}

std::string DescribeReport(const fakeservers::SeenRequest& seen) {
  CServiceReportRequest report;
  // A body that does not parse still gets a line, so the request shows in the log.
  if (!report.ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()))
    return "channel server: a service report (48) it cannot read";
  const uint32_t type = report.Entries.ServiceType.Get();
  if (type == 0) return "channel server: leaving report (48, service type 0) received";
  std::string line = "channel server: service report (48, service type " + std::to_string(type) + ")";
  const uint32_t chosen = report.Addresses.ChosenAddress.Get();
  const auto& entries = report.Entries.EndPoints.Value();
  for (size_t i = 0; i < entries.Size(); ++i) {
    // An entry on every address of the machine is reached at the address
    // the viewer chose.
    const uint32_t address = entries[i].address != 0 ? entries[i].address : chosen;
    // The first entry brings the label and later ones a comma; a report without entries ends after
    // its service type.
    line += i == 0 ? "; the viewer's peer entry: " : ", ";
    line += AddressText(address) + ":" + std::to_string(entries[i].port);
  }
  return line;
}

}  // namespace

bool IsLeavingReport(const fakeservers::SeenRequest& seen) {
  // The code is tested first so that no other request's body is parsed as a report. A report that
  // cannot be read does not count as leaving.
  if (seen.code != kServiceReportCode) return false;
  CServiceReportRequest report;
  return report.ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()) &&
         report.Entries.ServiceType.Get() == 0;
}

std::string DescribeRequest(const fakeservers::SeenRequest& seen) {
  switch (seen.code) {
    case kHandshakeCode:
      return "channel server: handshake (41)";
    case kGetChannelInfoCode:
      return "channel server: channel information asked (43)";
    case kGetPlaybillCode:
      return "channel server: playbill asked (44)";
    case kEnterChannelCode:
      return "channel server: a viewer entered the channel (45)";
    case kGetChannelNowStatusCode:
      return "channel server: channel status asked (46)";
    case kGetPeersCode:
      return "channel server: peer list asked (47)";
    case kServiceReportCode:
      return DescribeReport(seen);
    default:
      return "channel server: request " + std::to_string(seen.code);
  }
}

size_t CServerLog::PrintNew(fakeservers::CFakeKernelServer* server) {
  // The loop works on this local list, so a request recorded after this point waits for the next
  // call.
  const std::vector<fakeservers::SeenRequest> seen = server->Seen();
  size_t printed = 0;
  // m_printed lasts across calls while printed counts this one: with 3 lines already out and 5
  // requests seen, indexes 3 and 4 are printed and 2 is returned.
  for (; m_printed < seen.size(); ++m_printed, ++printed) {
    const std::string line = DescribeRequest(seen[m_printed]);
    if (seen[m_printed].code == kEnterChannelCode) ++m_entered;
    if (IsLeavingReport(seen[m_printed])) ++m_left;
    if (m_stamped) {
      // The stamp is taken when the line is printed, not when the request came in, so it also
      // holds the delay until this call.
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
      std::printf("[%8.3f s] %s\n", seconds, line.c_str());
    } else {
      std::printf("%s\n", line.c_str());
    }
  }
  // One flush for the whole batch; without it, output sent to a pipe or file could sit in the
  // stdio buffer.
  if (printed > 0) std::fflush(stdout);
  return printed;
}
