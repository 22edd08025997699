// Speed of the message's hot paths: building and stamping a request,
// the header checksum alone, and receiving a message from wire bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "shared/pooled.h"
#include "wirespan/message.h"
#include "wirespan/messagemanager.h"

namespace {

CMessageManager& Manager() {
  // Detach hands over the reference and nothing gives it back, so the manager lives until the
  // process ends and the benchmarks below share it.
  static CMessageManager* const manager = CreatePooled<CMessageManager>().Detach();
  return *manager;
}

void BuildFinalizeChecksum(benchmark::State& state) {
  const std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    // Both pointers end with the iteration, so the measured time includes letting go of the
    // message and its builder as well as filling them.
    CQKPtr<IMessage> m;
    Manager().GetObject(IMessage::Iid(), m.PutVoid());
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    m->SetCode(64);
    b->Append(body.data(), static_cast<uint32_t>(body.size()));
    m->Finalize();
    // The version goes in before the checksum, the same order CComm::Stamp keeps.
    m->SetVersion(3, 1);
    m->ComputeChecksum();
    benchmark::DoNotOptimize(m->GetRawData());
  }
  // Adds 28 bytes per message to the body, so the run with an empty body still reports a rate; a
  // body of 200 counts as 228.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) + 28));
}
BENCHMARK(BuildFinalizeChecksum)->Arg(0)->Arg(200)->Arg(4000)->Arg(100000);

void HeaderChecksum(benchmark::State& state) {
  uint8_t header[24] = {28, 0, 3, 0, 1, 0, 45};
  for (auto _ : state) {
    // Changing a byte gives each call new input, so the result can't be computed once and reused;
    // the uint8_t wraps from 255 to 0.
    header[12]++;
    benchmark::DoNotOptimize(ComputeHeaderChecksum(header, 24, kMessageHeaderChecksumSeed));
  }
}
BENCHMARK(HeaderChecksum);

void ReceiveParse(benchmark::State& state) {
  // One finalized, checksummed message as wire bytes.
  std::vector<uint8_t> wire;
  {
    CQKPtr<IMessage> m;
    Manager().GetObject(IMessage::Iid(), m.PutVoid());
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    b->Append(nullptr, static_cast<uint32_t>(state.range(0)));
    m->Finalize();
    m->ComputeChecksum();
    // Copies the bytes out while the message still holds them; the message is released at the end
    // of this block, before the timed loop.
    wire.assign(m->GetRawData(), m->GetRawData() + m->GetTotalLength());
  }
  const size_t chunk = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    CQKPtr<IMessage> m;
    Manager().GetObject(IMessage::Iid(), m.PutVoid());
    size_t at = 0;
    while (!m->IsComplete()) {
      uint8_t* window = nullptr;
      uint32_t want = 0;
      if (FAILED(m->GetReceiveWindow(&window, &want))) break;
      // With a chunk of 1460, a window asking for 4000 bytes gets 1460 now, and the loop asks for
      // a window again.
      const size_t n = want < chunk ? want : chunk;
      std::memcpy(window, wire.data() + at, n);
      if (FAILED(m->OnReceived(static_cast<uint32_t>(n)))) break;
      at += n;
    }
    benchmark::DoNotOptimize(m->GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(ReceiveParse)->Args({0, 65536})->Args({200, 65536})->Args({4000, 1460})->Args({100000, 65536});

// Receiving one whole message of range(0) bytes, header included, as the
// socket hands its bytes over: at most range(1) bytes per receive (0: the
// whole window), each receive into the window the message gives. The
// storage of a large body grows as it arrives, so this includes its moves.
void ReceiveMessage(benchmark::State& state) {
  const uint32_t total = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> wire;
  {
    CQKPtr<IMessage> m;
    Manager().GetObject(IMessage::Iid(), m.PutVoid());
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    // The subtraction is unsigned, so range(0) must be at least MESSAGE_HEADER_SIZE; a smaller
    // value would wrap to a huge length.
    b->Append(nullptr, total - MESSAGE_HEADER_SIZE);
    m->Finalize();
    m->ComputeChecksum();
    wire.assign(m->GetRawData(), m->GetRawData() + m->GetTotalLength());
  }
  const size_t chunk = state.range(1) == 0 ? wire.size() : static_cast<size_t>(state.range(1));
  size_t receives = 0;
  for (auto _ : state) {
    CQKPtr<IMessage> m;
    Manager().GetObject(IMessage::Iid(), m.PutVoid());
    size_t at = 0;
    while (!m->IsComplete()) {
      uint8_t* window = nullptr;
      uint32_t want = 0;
      if (FAILED(m->GetReceiveWindow(&window, &want))) break;
      const size_t n = want < chunk ? want : chunk;
      std::memcpy(window, wire.data() + at, n);
      if (FAILED(m->OnReceived(static_cast<uint32_t>(n)))) break;
      at += n;
      ++receives;
    }
    benchmark::DoNotOptimize(m->GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
  // receives adds up over the whole run, and kAvgIterations divides it by the number of
  // iterations, which gives the receives per message.
  state.counters["receives"] =
      benchmark::Counter(static_cast<double>(receives), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ReceiveMessage)
    ->Args({1024, 0})
    ->Args({65536, 0})
    ->Args({1048576, 0})
    ->Args({1024, 65536})
    ->Args({65536, 65536})
    ->Args({1048576, 65536});

}  // namespace
