// CPlayChannel's diagnostic dump.
#include "shared/autolock.h"
#include "shared/isamplemanager.h"
#include "stravon/core/debug/debugdump.h"
#include "stravon/session/play/playchannel.h"

namespace {

// Numbers beyond 3 still give a text, so 7 is dumped as "_unk" and the entry is not left out.
const wchar_t* ServiceTypeText(uint32_t type) {
  switch (type) {
    case 0:
      return L"BeOut";
    case 1:
      return L"Charging";
    case 2:
      return L"Serving";
    case 3:
      return L"Overloading";
    default:
      return L"_unk";
  }
}

// The results of the count calls are not checked. The variables start at 0, so a call that fails
// without writing them shows up as 0 in the dump.
void DumpSamples(ISampleManager* samples, IStringDictionary* d) {
  uint32_t headers = 0, packages = 0;
  samples->GetOccupiedCounts(true, &headers, &packages);
  AddDebugNumber(d, L"SampleManager.OccHeaderCount", headers);
  AddDebugNumber(d, L"SampleManager.OccPackageCount", packages);
  CQKPtr<IMediaHeader> header;
  // Needs both a successful call and a pointer that is not null; success alone does not count as
  // having a header.
  const bool hasHeader = SUCCEEDED(samples->GetCurrentHeader(header.Put())) && header;
  AddDebugText(d, L"SampleManager.HasHeader", hasHeader ? L"true" : L"false");
  uint32_t first = 0, last = 0, count = 0;
  samples->GetPackageInfo(false, &first, &last, &count);
  AddDebugNumber(d, L"SampleManager.FirstPackageID", first);
  AddDebugNumber(d, L"SampleManager.LastPackageID", last);
  AddDebugNumber(d, L"SampleManager.RealPackageCount", count);
}

void DumpStream(ISampleStream* stream, IStringDictionary* d) {
  uint32_t start = 0, missed = 0;
  stream->GetStartTime(&start);
  stream->GetMissPackageCount(&missed);
  AddDebugNumber(d, L"SampleStream.StdTick", start);
  AddDebugNumber(d, L"SampleStream.MissPackageCount", missed);
}

// Entries keep their own index. If GetEntry fails for entry 1 of 3, the dump holds #0 and #2, and
// the gap shows which one could not be read.
void DumpEntries(IServerEntryManager* entries, IStringDictionary* d) {
  uint32_t count = 0;
  if (FAILED(entries->GetEntryCount(&count))) return;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t type = 0;
    IpEndPoint address{0, 0}, bound{0, 0};
    if (FAILED(entries->GetEntry(i, &type, &address, &bound))) continue;
    // Shows the address the entry is bound to, not the one returned in `address`.
    AddDebugIndexed(d, L"ServerEntryManager.Entry #", i,
                    ModeEndPoint{static_cast<uint32_t>(type), bound.address, bound.port});
  }
}

}  // namespace

HRESULT CPlayChannel::GetDebugInfo(IStringDictionary** out) { return CreateDebugDictionary(this, out); }

// One lock spans all sections. A section whose object the core does not hand out is left out, and
// the dump still returns S_OK; only a null dictionary or a missing core is an error.
HRESULT CPlayChannel::Dump(IStringDictionary* dictionary) {
  if (dictionary == nullptr) return E_INVALIDARG;
  CAutoLock<IThreadBody> lock(m_body.Get());
  if (!m_core) return E_UNEXPECTED;
  CQKPtr<ISampleManager> samples;
  m_core->GetSampleManager(samples.Put());
  if (samples) DumpSamples(samples.Get(), dictionary);
  CQKPtr<ISampleStream> stream;
  m_core->GetSampleStream(stream.Put());
  if (stream) DumpStream(stream.Get(), dictionary);
  CQKPtr<IServerEntryManager> entries;
  m_core->GetServerEntryManager(entries.Put());
  if (entries) DumpEntries(entries.Get(), dictionary);
  // The communication manager adds its own entries to the same dictionary, provided it answers
  // IXDebugger. The result of its dump does not affect the one returned here.
  CQKPtr<ICommunicationManager> manager;
  m_core->GetCommunicationManager(manager.Put());
  CQKPtr<IXDebugger> managerDump;
  if (manager && SUCCEEDED(manager->QueryInterface(IXDebugger::Iid(), managerDump.PutVoid())) && managerDump)
    managerDump->Dump(dictionary);
  AddDebugText(dictionary, L"ServiceType", ServiceTypeText(m_core->ServiceType.load()));
  // Where the packages came from and how many went on to peers (counts
  // past 2^32 - 1 show as that).
  const auto clip = [](uint64_t n) { return static_cast<uint32_t>(n < 0xFFFFFFFFu ? n : 0xFFFFFFFFu); };
  // A plain cast would show 2^32 packages as 0; clip shows 4294967295.
  AddDebugNumber(dictionary, L"Relay.PackagesFromServers", clip(m_core->PackagesFromServers.load()));
  AddDebugNumber(dictionary, L"Relay.PackagesFromPeers", clip(m_core->PackagesFromPeers.load()));
  AddDebugNumber(dictionary, L"Relay.PackagesServed", clip(m_core->PackagesServed.load()));
  return S_OK;
}
