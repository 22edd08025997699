// Reads arbitrary bytes as every record class in the table below: no crash,
// no allocation beyond what the bytes carry, and a successful read written
// out again reads back to the same bytes.
//
// Kernel request and response classes join the table with one line each
// (and their library in this target's LIBS).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/buffer.h"
#include "stravon/core/fields/tests/testrecords.h"
#include "stravon/core/net/msgheaders.h"

namespace {

CQKPtr<IBufferBuilder> WriteOut(const CMsgRecord& rec) {
  CQKPtr<IBufferBuilder> b;
  if (MakeBufferBuilder(b.Put()) != S_OK || !rec.WriteTo(b.Get())) std::abort();
  return b;
}

template <class R>
void RoundTrip(const uint8_t* data, size_t size) {
  R first;
  if (!first.ReadFrom(data, data + size)) return;
  first.DetachAll();
  CQKPtr<IBufferBuilder> once = WriteOut(first);

  R second;
  if (!second.ReadFrom(once->GetData(), once->GetData() + once->GetSize())) std::abort();
  CQKPtr<IBufferBuilder> twice = WriteOut(second);
  if (once->GetSize() != twice->GetSize() ||
      std::memcmp(once->GetData(), twice->GetData(), once->GetSize()) != 0)
    std::abort();
}

using Check = void (*)(const uint8_t*, size_t);

const Check kRecordClasses[] = {
    RoundTrip<msgtest::CEmptyRecord>,
    RoundTrip<msgtest::CPairRecord>,
    RoundTrip<msgtest::COuterRecord>,
    RoundTrip<msgtest::CAllFieldsRecord>,
    RoundTrip<msgtest::CTreeRecord>,
    RoundTrip<CMsgRequestHeader>,
    RoundTrip<CMsgResponseHeader>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (Check check : kRecordClasses) check(data, size);
  return 0;
}
