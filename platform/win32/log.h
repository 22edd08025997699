// The process's diagnostic log: one line a message on standard error,
// "zeptra: <level>: [<source>] <text>". Libraries that would otherwise write
// to the terminal themselves (the media player, the X error handler) send
// their messages here instead, so what reaches the terminal is chosen in one
// place. Messages below the threshold (warning at start) are dropped.
#pragma once

#include <functional>
#include <string>

namespace platform {
namespace log {

enum Level { kDebug = 0, kInfo = 1, kWarning = 2, kError = 3 };

// Writes one message (its line breaks and control characters become
// spaces; at most 1000 characters of text).
void Write(Level level, const std::string& source, const std::string& text);
inline void Warning(const std::string& source, const std::string& text) { Write(kWarning, source, text); }

// The lowest level that is written (kWarning at start).
void SetThreshold(Level level);
Level Threshold();

// Tests: every message written goes to `sink` instead of standard error
// (an empty sink writes there again). Returns the sink it replaced.
using Sink = std::function<void(Level level, const std::string& source, const std::string& text)>;
Sink SetSinkForTests(Sink sink);

}  // namespace log
}  // namespace platform
