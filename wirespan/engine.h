// CEngine: the process-wide part of the transport that every connecter
// shares: the object managers of sockets, messages and processors, the I/O
// workers with the completion port, and the task pool. The first start
// makes it; the module's last Terminate tears it down, after which a start
// makes it anew.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "shared/iticksink.h"
#include "shared/qkptr.h"
#include "wirespan/ioworkers.h"
#include "wirespan/messagemanager.h"
#include "wirespan/processor.h"
#include "wirespan/sockmanager.h"

class CEngine {
 public:
  static CEngine& Instance();

  // S_OK when it runs with `workerCount` workers (started now or before);
  // -1 when it runs with another count; E_INVALIDARG for a count below 1;
  // E_FAIL when it cannot be started.
  HRESULT Start(int32_t workerCount);
  // Tears it down: the task pool (waiting up to 10 s), then the workers
  // (up to 2000 ms each) and the completion port, the tick sink, and the
  // managers. S_FALSE when it was not running.
  HRESULT Stop();

  bool IsRunning() const { return m_running.load(); }
  // Changes with every start and stop, so a connecter knows whether the
  // engine it started with still runs.
  uint64_t Generation() const { return m_generation.load(); }
  int32_t WorkerCount() const { return m_workerCount.load(); }

  HRESULT SetTickSink(ITickSink* sink, uint32_t periodMs);

  struct Managers {
    CQKPtr<CSockManager> socks;
    CQKPtr<CMessageManager> messages;
    CQKPtr<CProcessorManager> processors;
  };
  // The managers (null while the engine does not run).
  Managers GetManagers();
  // The message manager alone (null while the engine does not run).
  CQKPtr<CMessageManager> GetMessageManager();

 private:
  std::mutex m_lifeLock;   // Start and Stop, one at a time
  std::mutex m_stateLock;  // the managers; held only for short reads and swaps
  Managers m_managers;
  CIoWorkers m_workers;
  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_generation{0};
  std::atomic<int32_t> m_workerCount{0};
};
