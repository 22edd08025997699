/*
 * Keeps one process-wide pair of transport services, a connecter and a connection maker. Callers
 * copy what they need under the lock and use it afterwards, so a slow call does not hold up
 * SetNetLinks, and a connecter replaced meanwhile lives on through the caller's own reference.
 */
#include "stravon/core/net/netlinks.h"

#include <mutex>

#include "shared/qkptr.h"

namespace {

struct Links {
  std::mutex lock;
  CQKPtr<IConnecter> connecter;
  NetCreateCommFn createComm = nullptr;
};

// The function-local static is built on first use, so it is ready even for a caller that runs
// during static initialization.
Links& TheLinks() {
  static Links links;
  return links;
}

}  // namespace

void SetNetLinks(IConnecter* connecter, NetCreateCommFn createComm) {
  CQKPtr<IConnecter> keep(connecter);
  Links& links = TheLinks();
  {
    std::lock_guard<std::mutex> guard(links.lock);
    links.connecter.Swap(keep);
    links.createComm = createComm;
  }
  // The previous connecter is released here, outside the lock.
}

HRESULT NetCreateMessage(IMessage** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IConnecter> connecter;
  {
    Links& links = TheLinks();
    std::lock_guard<std::mutex> guard(links.lock);
    connecter = links.connecter;
  }
  if (!connecter) return E_UNEXPECTED;
  return connecter->CreateMessage(out);
}

HRESULT NetCreateComm(ICommunicationCenter* center, int32_t connectionType, const IpEndPoint& target, IComm** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  NetCreateCommFn make = nullptr;
  {
    Links& links = TheLinks();
    std::lock_guard<std::mutex> guard(links.lock);
    make = links.createComm;
  }
  if (make == nullptr || center == nullptr) return E_UNEXPECTED;
  return make(center, connectionType, target, out);
}
