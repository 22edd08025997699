// Per-thread message queues: posted messages, messages sent from other
// threads waiting to be run, the quit request. A thread's queue is made on
// first use and marked dead when the thread ends, which answers every send
// still waiting on it with 0.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

struct Queue;

struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct Queue {
  DWORD thread = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  // Bumped whenever something arrives (WaitMessage).
  uint64_t arrivals = 0;
  // Depth of sent messages from other threads now being run.
  int inSend = 0;
};

// Queue bounds: a thread that never reads its queue cannot make it grow
// without bound.
constexpr size_t kMaxPostedMessages = 10000;

DWORD CurrentThreadId();
std::shared_ptr<Queue> CurrentQueue();
std::shared_ptr<Queue> QueueOfThread(DWORD thread);

// Appends a posted message; false when the queue is dead or full.
bool PostTo(const std::shared_ptr<Queue>& q, const MSG& msg);

// Runs every message sent to the calling thread's queue from other threads.
void RunIncomingSends(const std::shared_ptr<Queue>& q);

// Calls the procedure of `hwnd` on this thread (no lock held).
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ui
}  // namespace platform
