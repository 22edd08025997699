// The header judge fed with answers and packages as peers may send them:
// the input is a list of pieces, each a kind byte (even: a header answer,
// odd: a package under the header; bit 1 picks a second header id), a
// party byte (its low three bits the party, bit 3 its /24 group; party 0
// is a named source), a 16-bit little-endian length and that many bytes.
// The last byte says what the owner knows of the parties. The judge then
// decides at a few moments. A header it hands out is one that was offered,
// the id is forgotten then, only parties that spoke are named liars, and
// its state stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shared/buffer.h"
#include "stravon/session/samples/headerjudge.h"
#include "tessory/mediaheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kIds[2] = {1, 2};
  const auto partyOf = [](uint8_t byte) { return (uint64_t{(byte >> 3) & 1u} << 24) | (byte % 8); };
  CHeaderJudge judge;
  std::vector<CHeaderJudge::Wanted> wanted(2);
  for (int i = 0; i < 2; ++i) {
    wanted[i].headerId = kIds[i];
    wanted[i].groups = {0, 1};
    wanted[i].named = i == 0;
  }
  judge.SetWanted(wanted);
  const uint8_t knows = size > 0 ? data[size - 1] : 0;
  std::vector<CQKPtr<IMediaHeader>> offered;
  size_t at = 0;
  uint32_t now = 1000;
  while (at + 4 <= size && offered.size() < 16) {
    const uint8_t kind = data[at];
    const uint64_t party = partyOf(data[at + 1]);
    const uint32_t id = kIds[(kind >> 1) & 1];
    const size_t n = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
    at += 4;
    if (n > size - at) break;
    if ((kind & 1) == 0) {
      CQKPtr<IBuffer> bytes;
      CQKPtr<IMediaHeader> header;
      if (SUCCEEDED(MakeBuffer(data + at, static_cast<uint32_t>(n), bytes.Put())) &&
          SUCCEEDED(CreateMediaHeader(id, bytes.Get(), header.Put())) && header) {
        judge.Offer(party, (party & 7) == 0, header.Get(), now);
        offered.push_back(header);
      }
    } else {
      judge.Witness(party, id, data + at, static_cast<uint32_t>(n), now);
    }
    now += kind & 0xF0;
    at += n;
  }
  CHeaderJudge::Listing listing;
  for (uint8_t p = 0; p < 16; ++p) {
    CHeaderJudge::PartyState state;
    state.named = (p % 8) == 0;
    state.lists = ((knows >> (p % 8)) & 1) != 0;
    state.mayAnswer = p < 8;
    listing.parties[partyOf(static_cast<uint8_t>(p))] = state;
  }
  for (uint32_t later : {0u, CHeaderJudge::kMostWaitForPeersMs, 30000u}) {
    for (uint32_t id : kIds) {
      const CHeaderJudge::Verdict v = judge.Decide(id, listing, now + later);
      for (uint64_t liar : v.liars)
        if ((liar & 0xFFFFFF) > 7 || (liar >> 24) > 1) abort();
      if (!v.header) continue;
      bool known = false;
      for (const CQKPtr<IMediaHeader>& h : offered) known = known || h.Get() == v.header.Get();
      if (!known || judge.Offered(0, id)) abort();
    }
  }
  if (judge.CaseCount() > CHeaderJudge::kMostCases || judge.LiarCount() > CHeaderJudge::kMostLiars) abort();
  return 0;
}
