// How long stopping the I/O workers takes while worker 0 serves the tick
// (waiting on the port in bursts) and the others wait idle: the stop of a
// program's transport at its close.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "platform/net/winsock.h"
#include "shared/pooled.h"
#include "wirespan/ioworkers.h"

namespace {

class CNoTick : public ITickSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITickSink>(this, iid, out);
  }
  HRESULT OnTick() override { return S_OK; }

 protected:
  ~CNoTick() = default;
};

void StopWorkers(benchmark::State& state) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const CQKPtr<CNoTick> tick = CreatePooled<CNoTick>();
  for (auto _ : state) {
    state.PauseTiming();
    CIoWorkers workers;
    workers.Start(static_cast<int32_t>(state.range(0)));
    workers.SetTickSink(tick.Get(), 200);
    // Every worker settles into its wait on the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
    benchmark::DoNotOptimize(workers.Stop());
  }
  WSACleanup();
}
BENCHMARK(StopWorkers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
