#include "wirespan/ioworkers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "platform/net/iocp.h"
#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "wirespan/completion.h"
#include "wirespan/iocport.h"

struct CIoWorkers::Record {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::mutex lock;  // sink, period, last tick, ended
  std::condition_variable endedCond;
  bool ended = false;
  CQKPtr<ITickSink> sink;
  uint32_t period = 0xFFFFFFFFu;
  uint32_t lastTick = 0;

  HRESULT Step();
  void Run();
};

HRESULT CIoWorkers::Record::Step() {
  if (stop.load()) return E_FAIL;
  CQKPtr<ITickSink> tick;
  uint32_t periodMs, last;
  {
    std::lock_guard<std::mutex> hold(lock);
    tick = sink;
    periodMs = period;
    last = lastTick;
  }
  if (!tick) return DequeueCompletion(kIdleWaitMs);
  const uint32_t now = GetTickCount();
  if (periodMs != 0xFFFFFFFFu && static_cast<uint32_t>(now - last) > periodMs) {
    try {
      tick->OnTick();
    } catch (...) {
      // a sink's failure never takes the worker down
    }
    std::lock_guard<std::mutex> hold(lock);
    if (sink.Get() == tick.Get() && lastTick == last) lastTick = now;
  }
  tick = nullptr;
  // The burst is measured from the reading the tick was judged by. Read
  // again after the sink's tick, time that passed during the tick would
  // belong to neither, and a clock that moved then and stood still after
  // (the test clock) would hold the worker in its burst with a tick due.
  const uint32_t start = now;
  do {
    const HRESULT hr = DequeueCompletion(kBurstMs);
    if (hr < 0) return hr;
  } while (!stop.load() && static_cast<uint32_t>(GetTickCount() - start) < kBurstMs);
  return S_OK;
}

void CIoWorkers::Record::Run() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // The answers to a connection's burst of requests go out together when
  // the sock's receive loop ends (CSock), at once rather than after the
  // whole batch of completions.
  while (Step() >= 0) {
  }
  WSACleanup();
  std::lock_guard<std::mutex> hold(lock);
  ended = true;
  endedCond.notify_all();
}

CIoWorkers::~CIoWorkers() { Stop(); }

HRESULT CIoWorkers::Start(int32_t count) {
  if (count < 1) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_records.empty()) return E_UNEXPECTED;
  if (FAILED(CreateCompletionPort())) return E_FAIL;
  try {
    for (int32_t i = 0; i < count; ++i) {
      auto record = std::make_shared<Record>();
      record->thread = std::thread([record] { record->Run(); });
      m_records.push_back(std::move(record));
    }
  } catch (...) {
    for (auto& r : m_records) r->stop.store(true);
    CloseCompletionPort();
    for (auto& r : m_records) r->thread.join();
    m_records.clear();
    return E_FAIL;
  }
  m_count.store(count);
  return S_OK;
}

HRESULT CIoWorkers::Stop() {
  std::vector<std::shared_ptr<Record>> records;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    records.swap(m_records);
    m_count.store(0);
  }
  for (auto& r : records) r->stop.store(true);
  size_t detached = 0;
  for (auto& r : records) {
    if (r->thread.get_id() == std::this_thread::get_id()) {
      r->thread.detach();  // stopped from its own thread: it ends after this call
      continue;
    }
    // An empty packet (no operation) ends the worker's wait on the port, so
    // it sees its stop flag now rather than when its wait runs out; posted
    // again while it has not ended, as another worker may have taken it.
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    for (;;) {
      PostToCompletionPort(0, nullptr);
      std::unique_lock<std::mutex> hold(r->lock);
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        ended = r->ended;
        break;
      }
      const auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                       std::chrono::milliseconds(kWakeAgainMs));
      if (r->endedCond.wait_for(hold, wait, [&] { return r->ended; })) {
        ended = true;
        break;
      }
    }
    if (ended) {
      r->thread.join();
    } else {
      // Cannot be ended safely from outside: it keeps its record and ends
      // on its own once the port is gone.
      r->thread.detach();
      ++detached;
    }
  }
  if (!records.empty()) {
    bool handled = true;
    for (int i = 0; i < kDrainLimit && handled; ++i)
      if (DequeueCompletion(0, &handled) < 0) break;
    CloseCompletionPort();
  }
  for (auto& r : records) {
    CQKPtr<ITickSink> sink;
    std::lock_guard<std::mutex> hold(r->lock);
    sink = std::move(r->sink);
  }
  m_detached.store(detached);
  return detached == 0 ? S_OK : E_ABORT;
}

HRESULT CIoWorkers::SetTickSink(ITickSink* sink, uint32_t periodMs) {
  std::shared_ptr<Record> first;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_records.empty()) return E_UNEXPECTED;
    first = m_records.front();
  }
  CQKPtr<ITickSink> old;
  std::lock_guard<std::mutex> hold(first->lock);
  old = std::exchange(first->sink, CQKPtr<ITickSink>(sink));
  first->period = sink != nullptr ? periodMs : 0xFFFFFFFFu;
  first->lastTick = GetTickCount();
  return S_OK;
}
