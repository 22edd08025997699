/*
 * Carries a function from a worker thread to the thread that built the object and holds the worker
 * until it has run. A queued call is reached by a message posted to the hidden window or by
 * ServeUntil, and both go through RunPending. The queue, the flags of its entries and the notice
 * counter are guarded by m_lock; one condition variable wakes waiting workers and a waiting owner.
 */
#include "platform/ui/control/ownercalls.h"

#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"

namespace {

constexpr wchar_t kClassName[] = L"ZepOwnerThreadCalls";
constexpr UINT kRunCalls = WM_APP + 0x3C1;

void RegisterCallClass(WNDPROC proc) {
  WNDCLASSW wc{};
  if (GetClassInfoW(platform::ui::ThisModuleInstance(), kClassName, &wc)) return;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = kClassName;
  wc.hInstance = platform::ui::ThisModuleInstance();
  RegisterClassW(&wc);
}

}  // namespace

COwnerThreadCalls::COwnerThreadCalls() : m_owner(std::this_thread::get_id()) {
  RegisterCallClass(&COwnerThreadCalls::WindowProc);
  m_window = CreateWindowExW(0, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             platform::ui::ThisModuleInstance(), nullptr);
  if (m_window) SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

COwnerThreadCalls::~COwnerThreadCalls() {
  Cancel();
  if (m_window) {
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
  }
}

LRESULT COwnerThreadCalls::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunCalls) {
    auto* self = reinterpret_cast<COwnerThreadCalls*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) self->RunPending();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool COwnerThreadCalls::Call(std::function<void()> work) {
  if (!work || m_cancelled.load()) return false;
  // Queueing here would make the owner wait for itself to run the work.
  if (IsOwnerThread()) {
    bool ran = false;
    ++m_depth;
    try {
      work();
      ran = true;
    } catch (...) {
      // The work's failure stays on this side.
    }
    --m_depth;
    return ran;
  }
  auto p = std::make_shared<Pending>();
  p->work = std::move(work);
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Checked again under the lock: an entry queued after Cancel has emptied the queue would not
    // be marked done, and its caller would wait for ever.
    if (m_cancelled.load()) return false;
    m_queue.push_back(p);
    ++m_notices;
  }
  m_wake.notify_all();
  const bool posted = m_window && PostMessageW(m_window, kRunCalls, 0, 0);
  std::unique_lock<std::mutex> g(m_lock);
  // An owner in ServeUntil may have taken the entry although the post failed; its outcome is then
  // awaited below.
  if (!posted && !p->taken && !p->done) {
    // Nobody would run it from the message loop: withdraw it.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      if (*it == p) {
        m_queue.erase(it);
        break;
      }
    }
    return false;
  }
  m_wake.wait(g, [&] { return p->done; });
  return p->ran;
}

std::shared_ptr<COwnerThreadCalls::Pending> COwnerThreadCalls::Take() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_queue.empty() || m_cancelled.load()) return nullptr;
  std::shared_ptr<Pending> p = m_queue.front();
  m_queue.pop_front();
  p->taken = true;
  return p;
}

void COwnerThreadCalls::RunPending() {
  while (std::shared_ptr<Pending> p = Take()) {
    bool ran = false;
    ++m_depth;
    try {
      p->work();
      ran = true;
    } catch (...) {
      // The work's failure stays on this side.
    }
    --m_depth;
    {
      std::lock_guard<std::mutex> g(m_lock);
      p->done = true;
      p->ran = ran;
      // Dropped before the lock is released, so the work is gone when the caller returns; it may
      // refer to the caller's locals.
      p->work = nullptr;
    }
    m_wake.notify_all();
  }
}

void COwnerThreadCalls::ServeUntil(const std::function<bool()>& done) {
  for (;;) {
    RunPending();
    std::unique_lock<std::mutex> g(m_lock);
    // Read before done() looks: if the count is 5 here and Notify makes it 6 while done() runs,
    // the wait ends at once and the change is not missed.
    const uint64_t seen = m_notices;
    g.unlock();
    if (done()) return;
    g.lock();
    m_wake.wait(g, [&] { return m_notices != seen || (!m_queue.empty() && !m_cancelled.load()); });
  }
}

void COwnerThreadCalls::Notify() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_notices;
  }
  m_wake.notify_all();
}

void COwnerThreadCalls::Cancel() {
  // Declared outside the block so that the lock is released before the dropped work is destroyed.
  // A call already taken is no longer in the queue and runs to its end.
  std::deque<std::shared_ptr<Pending>> dropped;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_cancelled.store(true);
    dropped.swap(m_queue);
    for (auto& p : dropped) p->done = true;
    ++m_notices;
  }
  m_wake.notify_all();
}
