// Shared steps of the reader and writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/wmf/wmsdk.h"

namespace wmftest {

struct Sample {
  WORD stream = 0;
  DWORD output = 0;
  QWORD time = 0;
  QWORD duration = 0;
  DWORD flags = 0;
  std::vector<uint8_t> bytes;
};

CComPtr<IWMSyncReader> MakeReader();
// Reads samples of `stream` (0: any) until a failure; `last` gets it.
std::vector<Sample> ReadAll(IWMSyncReader* reader, WORD stream = 0, HRESULT* last = nullptr, size_t limit = 100000);
// One sample; the result of GetNextSample.
HRESULT ReadOne(IWMSyncReader* reader, WORD stream, Sample* sample);
CComPtr<IWMProfile> ProfileOf(IWMSyncReader* reader);

}  // namespace wmftest
