/*
 * Turns the server's request log into its peer-list answer. Update reads only the log entries past
 * m_seen, folds each readable service report into one record per address, and publishes a fresh
 * list if something changed. This relies on Seen returning a log that only grows at its end.
 */
#include "bench/swarm/peerbook.h"

#include <algorithm>

#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace {
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr size_t kMaxListed = 24;
}  // namespace

void CPeerBook::Update(fakeservers::CFakeKernelServer* server) {
  const std::vector<fakeservers::SeenRequest> seen = server->Seen();
  // Before the first request is seen this is true, so a list with the source alone is published
  // even without viewers.
  bool changed = m_seen == 0;
  for (size_t i = m_seen; i < seen.size(); ++i) {
    if (seen[i].code != kServiceReportCode) continue;
    CServiceReportRequest report;
    if (!report.ReadFrom(seen[i].body.data(), seen[i].body.data() + seen[i].body.size())) continue;
    const auto& points = report.Entries.EndPoints.Value();
    if (points.Size() == 0) continue;
    ModeEndPoint entry = points[0];
    // An entry on every address is reached at the address the node chose
    // toward the server.
    if (entry.address == 0) entry.address = report.Addresses.ChosenAddress.Get();
    // The address alone is the key: a later report replaces the entry and type, while the leaving
    // count carries on.
    Viewer& viewer = m_viewers[entry.address];
    viewer.entry = entry;
    viewer.serviceType = report.Entries.ServiceType.Get();
    viewer.order = ++m_reports;
    if (viewer.serviceType == 0) ++viewer.leaving;
    changed = true;
  }
  m_seen = seen.size();
  if (changed) server->SetAnswerBody(kGetPeersCode, PeerListMembers());
}

std::vector<uint8_t> CPeerBook::PeerListMembers() const {
  std::vector<const Viewer*> listed;
  for (const auto& [address, viewer] : m_viewers)
    if (viewer.serviceType != 0 && viewer.entry.port != 0) listed.push_back(&viewer);
  std::sort(listed.begin(), listed.end(), [](const Viewer* a, const Viewer* b) { return a->order > b->order; });
  // Sorting comes first, so the cut drops the oldest reports. With the source, the answer has at
  // most 25 records.
  if (listed.size() > kMaxListed) listed.resize(kMaxListed);
  CGetPeersResponse answer;
  CPeerRecord& source = answer.Peers.Add();
  source.EndPoint.Set(ModeEndPoint{EPM_TCP, kLoopback, m_sourcePort});
  source.Kind.Set(0);  // the channel's media server
  for (const Viewer* viewer : listed) {
    CPeerRecord& record = answer.Peers.Add();
    record.EndPoint.Set(viewer->entry);
    record.Kind.Set(1);  // an ordinary peer
  }
  return fakeservers::MembersOf(answer);
}

size_t CPeerBook::LeavingReports(uint32_t address) const {
  const auto it = m_viewers.find(address);
  return it == m_viewers.end() ? 0 : it->second.leaving;
}

// Counts without the port test or the cap: 30 serving viewers give 30 here, though the answer
// lists 24.
size_t CPeerBook::ListedViewers() const {
  size_t n = 0;
  for (const auto& [address, viewer] : m_viewers) n += viewer.serviceType != 0 ? 1 : 0;
  return n;
}
