#include "stravon/session/samples/samplestatus.h"

#include <algorithm>
#include <vector>

#include "shared/qkptr.h"
#include "stravon/session/samples/packagebitmap.h"

namespace {

bool BitAt(const uint8_t* bitmap, uint32_t pos) { return ((bitmap[pos / 8] >> (pos % 8)) & 1u) != 0; }

HRESULT WriteHeaderIds(ISampleExistence* existence, CSampleStatusRecord* record) {
  int32_t count = 0;
  HRESULT hr = existence->GetHeaderCount(&count);
  if (FAILED(hr)) return hr;
  if (count <= 0) return S_OK;
  std::vector<uint32_t> ids(static_cast<size_t>(count));
  int32_t got = 0;
  hr = existence->GetHeaders(count, ids.data(), &got);
  if (FAILED(hr)) return hr;
  if (got < 0 || got > count) return E_UNEXPECTED;
  record->HeaderIds.Value().Assign(ids.data(), static_cast<size_t>(got));
  return S_OK;
}

// Every run the existence reports, set in a bitmap of the window. Runs are
// clipped to the window, so a faulty existence cannot write past it.
void FillBitmap(ISampleExistence* existence, const IdRange& window, std::vector<uint8_t>* bitmap) {
  IdRange run{};
  if (FAILED(existence->GetFirstRun(&run))) return;
  const uint64_t end = static_cast<uint64_t>(window.first) + window.count;
  for (;;) {
    const uint64_t from = std::max<uint64_t>(run.first, window.first);
    const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(run.first) + run.count, end);
    for (uint64_t id = from; id < to; ++id) {
      const uint64_t pos = id - window.first;
      (*bitmap)[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
    }
    // The next run must begin past this one; anything else would loop.
    IdRange next{};
    if (FAILED(existence->GetNextRun(&run, &next))) return;
    if (next.count == 0 || next.first >= end) return;
    if (static_cast<uint64_t>(next.first) < static_cast<uint64_t>(run.first) + run.count) return;
    run = next;
  }
}

// Stores one run of equal bits; an empty run stores nothing.
HRESULT StoreRun(ISampleExistence* existence, uint32_t first, uint32_t count, bool held) {
  if (count == 0) return S_OK;
  const IdRange run{first, count};
  return existence->SetPackages(&run, held);
}

}  // namespace

HRESULT WriteSampleStatus(ISampleExistence* existence, CSampleStatusRecord* record) {
  if (existence == nullptr) return S_FALSE;
  if (record == nullptr) return E_POINTER;
  HRESULT hr = WriteHeaderIds(existence, record);
  if (FAILED(hr)) return hr;

  IdRange window{};
  hr = existence->GetWindow(&window);
  if (FAILED(hr)) return hr;
  // A window wider than any existence holds is cut to the widest.
  if (window.count > ISampleExistence::kMaxWindowCount) window.count = ISampleExistence::kMaxWindowCount;
  record->Window.Set(MsgPackRange(window.first, window.count));

  std::vector<uint8_t> bitmap((static_cast<size_t>(window.count) + 7) / 8, 0);
  FillBitmap(existence, window, &bitmap);

  record->Coded.Set(0);
  record->Bitmap.Assign(bitmap.data(), bitmap.size());
  const uint32_t plain = static_cast<uint32_t>(bitmap.size());
  const uint32_t codedSize = GetEncodedBitmapSize(bitmap.data(), plain);
  if (codedSize < plain) {
    std::vector<uint8_t> coded(codedSize);
    uint32_t capacity = codedSize;
    if (EncodePackageBitmap(bitmap.data(), plain, coded.data(), &capacity)) {
      record->Bitmap.Assign(coded.data(), capacity);
      record->Coded.Set(1);
    }
  }
  return S_OK;
}

HRESULT DecodeStatusResponse(ITessory* tessory, const CSampleStatusRecord& record, ISampleExistence** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (tessory == nullptr) return E_POINTER;
  CQKPtr<ISampleExistence> existence;
  HRESULT hr = tessory->CreateSampleExistence(existence.Put());
  if (FAILED(hr)) return hr;
  if (!existence) return E_UNEXPECTED;

  for (uint32_t id : record.HeaderIds.Value()) {
    hr = existence->SetHeader(id, true);
    if (FAILED(hr)) return hr;
  }

  const uint64_t packed = record.Window.Get();
  const IdRange window{MsgRangeFirst(packed), MsgRangeCount(packed)};
  // The existence refuses a window that is too wide or runs past the last
  // id, so a peer cannot size the walk below.
  hr = existence->SetWindow(&window);
  if (FAILED(hr)) return hr;

  const uint8_t* bits = record.Bitmap.Value().Data();
  uint32_t bitBytes = static_cast<uint32_t>(record.Bitmap.Value().Size());
  std::vector<uint8_t> decoded;
  if (record.Coded.Get() != 0 && bitBytes != 0) {
    const uint32_t size = GetDecodedBitmapSize(bits, bitBytes);
    if (size > kMaxStatusBitmapBytes) return E_FAIL;
    decoded.resize(size);
    uint32_t capacity = size;
    if (!DecodePackageBitmap(bits, bitBytes, decoded.data(), &capacity) || capacity != size) return E_FAIL;
    bits = decoded.data();
    bitBytes = size;
  }

  // Bits past the window are ignored; ids past the bitmap take its last bit.
  const uint32_t limit =
      static_cast<uint32_t>(std::min<uint64_t>(window.count, static_cast<uint64_t>(bitBytes) * 8));
  if (limit == 0) {
    hr = StoreRun(existence.Get(), window.first, window.count, false);
    if (FAILED(hr)) return hr;
  } else {
    uint32_t runStart = 0;
    bool value = BitAt(bits, 0);
    for (uint32_t pos = 1; pos < limit; ++pos) {
      const bool bit = BitAt(bits, pos);
      if (bit == value) continue;
      hr = StoreRun(existence.Get(), window.first + runStart, pos - runStart, value);
      if (FAILED(hr)) return hr;
      runStart = pos;
      value = bit;
    }
    hr = StoreRun(existence.Get(), window.first + runStart, window.count - runStart, value);
    if (FAILED(hr)) return hr;
  }
  *out = existence.Detach();
  return S_OK;
}
