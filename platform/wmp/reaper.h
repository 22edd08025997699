// Ending an mpv handle takes as long as its playback, audio and video threads
// take to stop; the UI thread hands the handle to one background thread that
// ends it. Handles still queued when the process (or the module holding this
// code) goes are ended before it goes.
#pragma once

#include <mpv/client.h>

namespace platform {
namespace wmp {

// Ends `handle` (mpv_terminate_destroy) on the background thread; at once on
// the caller's thread when that thread cannot be started.
void DestroyLater(mpv_handle* handle);
// Waits until every handle given so far is ended (tests).
void WaitDestroyed();

}  // namespace wmp
}  // namespace platform
