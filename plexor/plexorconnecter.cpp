#include "plexor/plexorconnecter.h"

#include <mutex>
#include <thread>
#include <utility>

#include "shared/loader.h"

namespace {

// Serialises making and starting the connecter, so no caller sees it before
// its engine runs.
std::mutex& StartLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: callers may outlive statics
  return *lock;
}

// Takes the entry's object out of the table under the entry's lock.
CQKPtr<IQKUnknown> TakeEntry(CModuleTable::EntryId id) {
  CModuleTable::Entry& entry = GetModuleTable().At(id);
  std::lock_guard<std::mutex> hold(entry.lock);
  return std::move(entry.object);
}

}  // namespace

int32_t PlexorWorkerCount() {
  unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) processors = 1;
  if (processors > 256) processors = 256;
  return static_cast<int32_t>(processors * 2 + 1);
}

CQKPtr<IConnecter> AcquireConnecter() {
  std::lock_guard<std::mutex> start(StartLock());
  auto [object, made] = GetModuleTable().GetOrLoad(CModuleTable::Transport);
  // The entry holds the object as the interface it asked for.
  CQKPtr<IConnecter> connecter(static_cast<IConnecter*>(object.Get()));
  if (connecter && made) connecter->Start(PlexorWorkerCount());  // its result is not checked
  return connecter;
}

void PlexorShutdown() {
  // The objects leave the table under the locks; the calls into them and the
  // side modules come after, so a transport worker that needs the connecter
  // meanwhile is never blocked behind a stop that waits for it.
  CQKPtr<IQKUnknown> utility, transport;
  {
    std::lock_guard<std::mutex> start(StartLock());
    utility = TakeEntry(CModuleTable::Utility);
    transport = TakeEntry(CModuleTable::Transport);
  }
  if (utility) {
    const wchar_t* file = GetModuleTable().At(CModuleTable::Utility).fileName;
    utility = nullptr;
    TerminateModule(file);
  }
  if (transport) {
    static_cast<IConnecter*>(transport.Get())->Stop();
    const wchar_t* file = GetModuleTable().At(CModuleTable::Transport).fileName;
    transport = nullptr;
    TerminateModule(file);
  }
}
