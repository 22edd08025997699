#include "zeptractrl/session/leavenotice.h"

#include "platform/ui/resource.h"
#include "platform/ui/winuser.h"
#include "shared/pooled.h"

namespace {

constexpr wchar_t kWindowClass[] = L"ZeptraLeaveNotice";
// Posted to the window: a play channel told that it has left.
constexpr UINT kLeftMessage = WM_APP + 1;

}  // namespace

// Posts the news to the window while it is attached.
class CLeaveNotice::CSink : public IPlayChannelLeaveSink {
 public:
  explicit CSink(HWND window) : m_window(window) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IPlayChannelLeaveSink>(this, iid, out);
  }
  void OnPlayChannelLeft() override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_window != nullptr) PostMessageW(m_window, kLeftMessage, 0, 0);
  }
  void Detach() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_window = nullptr;
  }

 protected:
  ~CSink() = default;

 private:
  std::mutex m_lock;
  HWND m_window;
};

CLeaveNotice::CLeaveNotice(std::function<void()> onLeft) : m_onLeft(std::move(onLeft)) {}

CLeaveNotice::~CLeaveNotice() { Close(); }

IPlayChannelLeaveSink* CLeaveNotice::Sink() {
  if (m_sink) return m_sink.Get();
  const HINSTANCE instance = platform::ui::ThisModuleInstance();
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CLeaveNotice::WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  WNDCLASSW known{};
  if (!GetClassInfoW(instance, kWindowClass, &known) && RegisterClassW(&wc) == 0) return nullptr;
  // A tool window is never one of the screen's managed windows; it is not
  // shown either.
  m_window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance,
                             nullptr);
  if (m_window == nullptr) return nullptr;
  SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_sink = CreatePooled<CSink>(m_window);
  return m_sink.Get();
}

void CLeaveNotice::Close() {
  if (m_sink) {
    m_sink->Detach();
    m_sink = nullptr;
  }
  if (m_window != nullptr) {
    HWND window = m_window;
    m_window = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

LRESULT CLeaveNotice::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kLeftMessage) {
    auto* notice = reinterpret_cast<CLeaveNotice*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The callback may close the notice (and its window): it runs from a
    // copy, and nothing of the notice is touched afterwards.
    if (notice != nullptr && notice->m_onLeft) {
      const std::function<void()> onLeft = notice->m_onLeft;
      onLeft();
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
