// Drives a sample existence and a sample manager with peer-shaped input:
// windows, runs and bitmaps as a status answer would carry them, package ids
// as peers would send them, comparisons of the two, and occupations from the
// peer with releases in between. After every step the existence's runs are
// walked and checked against its window and bit count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/istringdictionary.h"
#include "shared/pooled.h"
#include "tessory/mediaheader.h"
#include "tessory/mediapackage.h"
#include "tessory/sampleexistence.h"
#include "tessory/samplemanager.h"

namespace {

class CReader {
 public:
  CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_pos >= m_size; }
  uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  // Little-endian; each read is its own statement, so the bytes are taken
  // in order whatever the compiler's evaluation order.
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to `max` bytes as they stand (a bitmap).
  const uint8_t* Bytes(size_t max, size_t* got) {
    *got = m_size - m_pos < max ? m_size - m_pos : max;
    const uint8_t* p = m_data + m_pos;
    m_pos += *got;
    return p;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The runs cover exactly the present ids, in order, inside the window.
void CheckRuns(CSampleExistence* e) {
  IdRange window{};
  e->GetWindow(&window);
  Check(uint64_t{window.first} + window.count <= 0xFFFFFFFFu);
  uint64_t total = 0, previousEnd = 0;
  bool first = true;
  IdRange run{}, after{};
  for (HRESULT hr = e->GetFirstRun(&run); hr == S_OK; after = run, hr = e->GetNextRun(&after, &run)) {
    const uint64_t end = uint64_t{run.first} + run.count;
    Check(run.count > 0 && run.first >= window.first && end <= uint64_t{window.first} + window.count);
    Check(first || run.first > previousEnd);  // maximal: a gap lies between runs
    first = false;
    previousEnd = end;
    total += run.count;
  }
  Check(total == e->CountPresent());
}

// Applies a bitmap to the window the way a status answer is taken in: every
// maximal run of equal bits becomes one SetPackages, the last run reaching
// to the window's end; bits past the window are ignored.
void ApplyBitmap(ISampleExistence* e, const uint8_t* bytes, size_t size) {
  IdRange window{};
  e->GetWindow(&window);
  const uint64_t bits = uint64_t{size} * 8 < window.count ? uint64_t{size} * 8 : window.count;
  if (bits == 0) {
    e->SetAllPackages(false);
    return;
  }
  uint64_t runStart = 0;
  bool value = bytes[0] & 1;
  for (uint64_t i = 1; i < bits; ++i) {
    const bool bit = (bytes[i / 8] >> (i % 8)) & 1;
    if (bit == value) continue;
    const IdRange run{static_cast<uint32_t>(window.first + runStart), static_cast<uint32_t>(i - runStart)};
    Check(e->SetPackages(&run, value) == S_OK);
    runStart = i;
    value = bit;
  }
  const IdRange last{static_cast<uint32_t>(window.first + runStart), static_cast<uint32_t>(window.count - runStart)};
  Check(e->SetPackages(&last, value) == S_OK);
  bool has = false;
  Check(e->HasPackage(last.first, &has) == S_OK && has == value);
}

struct Occupied {
  uint32_t headers = 0, packages = 0;
};

Occupied Counts(ISampleManager* m) {
  Occupied c;
  m->GetOccupiedCounts(true, &c.headers, &c.packages);
  return c;
}

// The number of stored packages in a run.
uint32_t StoredIn(ISampleManager* m, const IdRange& run) {
  CQKPtr<IObjectList> list;
  int32_t n = 0;
  if (m->GetPackages(&run, list.Put()) == S_OK) list->GetCount(&n);
  return static_cast<uint32_t>(n);
}

// One occupation. A success has between min and max items, distinct header
// ids, ascending whole blocks that the peer holds in full, and raises the
// occupied counts by exactly what it took (so nothing it handed out was
// already out); a failure changes no count.
void CheckOccupy(ISampleManager* m, CSampleExistence* peer, uint32_t min, uint32_t max,
                 std::vector<CQKPtr<IOccupiedSamples>>* kept) {
  const Occupied before = Counts(m);
  uint32_t block = 0;
  m->GetWindow(nullptr, &block);
  CQKPtr<IOccupiedSamples> o;
  const HRESULT hr = m->Occupy(peer, min, max, o.Put());
  const Occupied after = Counts(m);
  if (hr < 0) {
    Check(!o && (hr == E_FAIL || hr == E_INVALIDARG));
    Check(after.headers == before.headers && after.packages == before.packages);
    return;
  }
  Check(hr == S_OK && o);
  int32_t headers = 0, runs = 0;
  o->GetHeaderCount(&headers);
  o->GetRunCount(&runs);
  Check(headers >= 0 && runs >= 0);
  const uint64_t items = static_cast<uint64_t>(headers) + static_cast<uint64_t>(runs);
  Check(items >= min && items <= max);
  std::set<uint32_t> ids;
  for (int32_t i = 0; i < headers; ++i) {
    uint32_t id = 0;
    Check(o->GetHeaderId(i, &id) == S_OK && ids.insert(id).second);
    CQKPtr<IMediaHeader> held;
    Check(m->GetHeader(id, held.Put()) == E_FAIL);
  }
  Check(after.headers == before.headers + static_cast<uint32_t>(headers));
  uint64_t previousEnd = 0, added = 0;
  for (int32_t i = 0; i < runs; ++i) {
    IdRange run{};
    Check(o->GetRun(i, &run) == S_OK);
    Check(run.count == block && run.first >= previousEnd);
    previousEnd = uint64_t{run.first} + run.count;
    bool all = false;
    Check(peer->HasPackages(&run, &all) == S_OK && all);
    added += run.count - StoredIn(m, run);
  }
  Check(after.packages == before.packages + added);
  if (kept->size() < 8) kept->push_back(o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::testclock::Freeze();
  CReader in(data, size);
  CQKPtr<CSampleExistence> peer = CreatePooled<CSampleExistence>();
  CQKPtr<ISampleManager> manager;
  CreateSampleManager(manager.Put());
  manager->SetWindow(100, 10);
  manager->SetExpiry(3000, 1000);
  manager->Restart(1000, 1);
  std::vector<CQKPtr<IOccupiedSamples>> kept;
  for (int step = 0; step < 256 && !in.Empty(); ++step) {
    IdRange window{};
    peer->GetWindow(&window);
    switch (in.U8() % 20) {
      case 0: {
        const IdRange w{in.U32(), in.U32()};
        peer->SetWindow(&w);
        break;
      }
      case 1: {
        const IdRange w{in.U32(), in.U16()};
        peer->SetWindow(&w);
        break;
      }
      case 2: {
        const uint32_t id = window.first + in.U16();
        peer->SetPackage(id, in.U8() & 1);
        break;
      }
      case 3: {
        const IdRange run{window.first + in.U16(), in.U16()};
        peer->SetPackages(&run, in.U8() & 1);
        break;
      }
      case 4: {
        const IdRange run{in.U32(), in.U32()};
        bool all = false;
        peer->HasPackages(&run, &all);
        if (in.U8() & 1) peer->SetPackages(&run, true);
        break;
      }
      case 5: {
        const IdRange after{in.U32(), in.U32()};
        IdRange run{};
        if (peer->GetNextRun(&after, &run) == S_OK) Check(run.first > after.first + after.count - 1);
        break;
      }
      case 6:
        peer->SetAllPackages(in.U8() & 1);
        break;
      case 7: {
        size_t got = 0;
        const uint8_t* bytes = in.Bytes(in.U16(), &got);
        ApplyBitmap(peer.Get(), bytes, got);
        break;
      }
      case 8: {
        const uint32_t id = in.U32();
        peer->SetHeader(id, in.U8() & 1);
        break;
      }
      case 9: {
        const uint32_t id = (in.U8() & 1) ? in.U32() : 1000 + in.U16();
        CQKPtr<IMediaPackage> p;
        CreateMediaPackage(id, in.U8(), 0, 0, nullptr, p.Put());
        manager->AddPackage(p.Get());
        break;
      }
      case 10:
        manager->Advance();
        platform::testclock::Advance(in.U16());
        break;
      case 11:
      {
        const uint32_t size = in.U32();
        manager->SetWindow(size, in.U16());
        manager->Restart(in.U32(), 1);
      }
        break;
      case 12: {
        int32_t here = 0, there = 0;
        if (manager->CompareExistence(peer.Get(), &here, &there) == S_OK) {
          Check(here >= 0 && there >= 0);
          Check(static_cast<uint32_t>(there) <= window.count);
        }
        break;
      }
      case 14: {
        const uint32_t min = in.U8() % 4;
        CheckOccupy(manager.Get(), peer.Get(), min, min + in.U8(), &kept);
        break;
      }
      case 15:
        if (!kept.empty()) {
          const size_t i = in.U8() % kept.size();
          manager->ReleaseOccupied(kept[i].Get());
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 16: {
        const IdRange run{(in.U8() & 1) ? in.U32() : 1000 + in.U16(), (in.U8() & 1) ? in.U32() : in.U16()};
        manager->ReleasePackages(&run);
        break;
      }
      case 17:
        manager->SetOccupyLead((in.U8() & 1) ? in.U32() : in.U8());
        break;
      case 18: {
        CQKPtr<IMediaHeader> h;
        CreateMediaHeader(in.U8(), nullptr, h.Put());
        manager->AddHeader(h.Get());
        break;
      }
      case 19: {
        const Occupied before = Counts(manager.Get());
        CQKPtr<IOccupiedSamples> missing;
        Check(manager->GetMissingHeaders(missing.Put()) == S_OK);
        int32_t n = 0, runs = 0;
        missing->GetHeaderCount(&n);
        missing->GetRunCount(&runs);
        Check(runs == 0);
        uint32_t previous = 0;
        for (int32_t i = 0; i < n; ++i) {
          uint32_t id = 0;
          Check(missing->GetHeaderId(i, &id) == S_OK && (i == 0 || id > previous));
          previous = id;
        }
        const Occupied after = Counts(manager.Get());
        Check(after.headers == before.headers && after.packages == before.packages);
        break;
      }
      default: {
        CQKPtr<ISampleExistence> own;
        Check(manager->GetExistence(own.Put()) == S_OK);
        CheckRuns(static_cast<CSampleExistence*>(own.Get()));
        IdRange range{};
        manager->GetRange(&range);
        break;
      }
    }
    CheckRuns(peer.Get());
  }
  return 0;
}
