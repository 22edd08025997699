// The header judge fed with answers and packages as peers may send them:
// the input is a list of pieces, each a kind byte (even: a header answer,
// odd: a package under the header), a party byte (party 0 is a named
// source), a 16-bit little-endian length and that many bytes. The judge
// then decides at a few moments. A header it hands out is one that was
// offered, the id is forgotten then, and only parties that spoke are named
// liars.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shared/buffer.h"
#include "stravon/session/samples/headerjudge.h"
#include "tessory/mediaheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kId = 1;
  CHeaderJudge judge;
  std::vector<CQKPtr<IMediaHeader>> offered;
  size_t at = 0;
  while (at + 4 <= size && offered.size() < 16) {
    const uint8_t kind = data[at];
    const uint64_t party = data[at + 1] % 8;
    const size_t n = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
    at += 4;
    if (n > size - at) break;
    if ((kind & 1) == 0) {
      CQKPtr<IBuffer> bytes;
      CQKPtr<IMediaHeader> header;
      if (SUCCEEDED(MakeBuffer(data + at, static_cast<uint32_t>(n), bytes.Put())) &&
          SUCCEEDED(CreateMediaHeader(kId, bytes.Get(), header.Put())) && header) {
        judge.Offer(party, party == 0, header.Get());
        offered.push_back(header);
      }
    } else {
      judge.Witness(party, kId, data + at, static_cast<uint32_t>(n));
    }
    at += n;
  }
  CHeaderJudge::Listing listing;
  listing.mostWaitMs = 28000;
  if (size > 0 && (data[size - 1] & 1) != 0) listing.namedListers.insert(0);
  if (size > 0 && (data[size - 1] & 2) != 0) listing.quiet.insert(1);
  const uint32_t start = 1000;
  for (uint32_t later : {0u, CHeaderJudge::kMostWaitForPackagesMs, 30000u}) {
    const CHeaderJudge::Verdict v = judge.Decide(kId, listing, start + later);
    for (uint64_t liar : v.liars)
      if (liar > 7) abort();
    if (!v.header) continue;
    bool known = false;
    for (const CQKPtr<IMediaHeader>& h : offered) known = known || h.Get() == v.header.Get();
    if (!known) abort();
    if (!judge.Pending().empty()) abort();
    break;
  }
  return 0;
}
