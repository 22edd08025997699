#include "platform/win32/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {
namespace log {
namespace {

constexpr size_t kMaxText = 1000;

std::atomic<int> g_threshold{kWarning};

std::mutex& SinkLock() {
  static std::mutex* m = new std::mutex;  // lives until the process ends
  return *m;
}

Sink& TheSink() {
  static Sink* s = new Sink;
  return *s;
}

const char* LevelName(Level level) {
  switch (level) {
    case kDebug: return "debug";
    case kInfo: return "info";
    case kWarning: return "warning";
    default: return "error";
  }
}

std::string Clean(const std::string& text, size_t limit) {
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  for (char c : text) {
    if (out.size() == limit) break;
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

void Write(Level level, const std::string& source, const std::string& text) {
  if (static_cast<int>(level) < g_threshold.load()) return;
  const std::string s = Clean(source, 64);
  const std::string t = Clean(text, kMaxText);
  Sink sink;
  {
    std::lock_guard<std::mutex> g(SinkLock());
    sink = TheSink();
  }
  if (sink) {
    sink(level, s, t);
    return;
  }
  const std::string line = "zeptra: " + std::string(LevelName(level)) + ": [" + s + "] " + t + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetThreshold(Level level) { g_threshold = static_cast<int>(level); }
Level Threshold() { return static_cast<Level>(g_threshold.load()); }

Sink SetSinkForTests(Sink sink) {
  std::lock_guard<std::mutex> g(SinkLock());
  Sink old = std::move(TheSink());
  TheSink() = std::move(sink);
  return old;
}

}  // namespace log
}  // namespace platform
