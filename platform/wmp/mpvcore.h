// One embedded media player over libmpv: the handle, made with confined
// options (mpvoptions.h), driven on the UI thread that made it (every entry
// point checks it: another thread's call ends the process). libmpv's wake-up
// posts the registered message WakeupMessage() to a window of that thread,
// whose window procedure calls Drain(); what Drain returns is told to the
// host. Requests that change the player (load, stop, resume, volume, mute,
// scaling) are asynchronous, so the UI thread never waits on libmpv's core;
// a load, stop or resume of the current play that fails is reported by
// Drain as an error, a failed volume, mute or scaling set only logged, and a
// reply of an earlier play dropped. The library's messages go to the
// process's log (platform/win32/log.h) from warnings up.
#pragma once

#include <mpv/client.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"
#include "platform/win32/log.h"
#include "platform/win32/ownerthread.h"
#include "platform/wmp/mpvoptions.h"
#include "platform/wmp/playstate.h"

namespace platform {
namespace wmp {

// The line the library's HTTP reader writes when a stream of no length
// ends: "http: Stream ends prematurely at N, should be ...".
bool IsEndOfStreamLine(const mpv_event_log_message& m);
// The log level of one of the library's messages: errors as errors, the
// rest as warnings; the end-of-stream line after a stop we asked for (until
// the next file starts) at debug level, below the terminal's threshold: the
// control stops the player, then the channel whose local media server
// closes the connection (also when the kernel said the connection was
// lost), and the reader meets that end before the stop reaches it.
log::Level LibraryLogLevel(const mpv_event_log_message& m, bool stopping);

class CMpvCore {
 public:
  CMpvCore() = default;
  ~CMpvCore();
  CMpvCore(const CMpvCore&) = delete;
  CMpvCore& operator=(const CMpvCore&) = delete;

  // The message posted to the notify window when libmpv has events.
  static UINT WakeupMessage();

  // Makes and starts the handle; wake-ups go to `notify`. E_FAIL when libmpv
  // cannot be made or refuses an option; E_UNEXPECTED when open or closed.
  HRESULT Open(const OutputSetup& setup, HWND notify);
  // Open and its core still running (a core that shut down by itself, told
  // by Drain as an error, takes no more requests).
  bool IsOpen() const { return m_mpv != nullptr && !m_tracker.ShutDown(); }

  // Opens the address and plays it. Only loopback HTTP (loopbackurl.h):
  // anything else is refused with kUrlRefused, reported by the next Drain as
  // an error, and never given to libmpv. An empty address stops.
  HRESULT Load(const std::wstring& url);
  // Plays the current address again after a stop, an end or an error, or
  // goes on after a pause.
  HRESULT Play();
  HRESULT Stop();
  // 0-100, clamped.
  HRESULT SetVolume(long volume);
  // The getters below wait for libmpv's answer: for diagnostics and tests,
  // not for the UI thread's regular work.
  HRESULT GetVolume(long* volume);
  HRESULT SetMute(bool mute);
  HRESULT GetMute(bool* mute);
  // True: the picture fills the window keeping its aspect; false: it is
  // never scaled up (only down when too big).
  HRESULT SetStretchToFit(bool stretch);
  // Seconds played of the current stream (E_FAIL when nothing plays).
  HRESULT GetTimePos(double* seconds);
  long State() const { return m_tracker.State(); }
  // A property of the handle as text (empty when unavailable); for
  // diagnostics and tests.
  std::string PropertyText(const char* name);
  // The handle (tests: commands the player never gives, such as "quit").
  mpv_handle* HandleForTests() const { return m_mpv; }
  // The reply id a request of `kind` made now carries (tests).
  uint64_t ReplyIdForTests(RequestId kind) const { return m_tracker.ReplyId(kind); }

  // Reads every waiting event; what to tell the host, in order.
  std::vector<Notice> Drain();

  // Ends the player; the wake-up is cut first. Harmless twice. Drawing into
  // a window, it ends here (the window must outlive its video output, which
  // takes a moment); otherwise the handle goes to the background thread that
  // ends it (reaper.h).
  void Close();

 private:
  struct Wakeup {
    HWND window;
    UINT message;
    std::atomic<bool> posted{false};
  };
  static void OnWakeup(void* context);

  platform::COwnerThread m_owner;
  mpv_handle* m_mpv = nullptr;
  bool m_drawing = false;  // video into a window: ended on this thread
  std::unique_ptr<Wakeup> m_wakeup;
  bool m_closed = false;
  std::string m_url;        // the address to play
  std::string m_issuedUrl;  // the address of the last load, until a stop
  bool m_startPending = false;  // a load was issued; its START_FILE not read yet
  bool m_stopping = false;      // a stop was asked for; no START_FILE read since
  CPlayStateTracker m_tracker;
  std::vector<Notice> m_pending;  // told by the next Drain
};

}  // namespace wmp
}  // namespace platform
