/*
 * Hands out ids for shared objects and resolves them back, under one reader-writer lock. Lookups
 * copy the shared pointer while the lock is held, so an object found stays alive even if another
 * thread removes it next. The typed finds check the kind before their static cast, and
 * FindSocketCached skips the lock when its thread already has the id cached.
 */
#include "platform/net/handles.h"

#include <mutex>

#include "platform/net/port.h"
#include "platform/net/socketobject.h"

namespace zepnet {

uint64_t HandleTable::Insert(const std::shared_ptr<Object>& object) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  uint64_t id = m_next;
  m_next += 4;
  object->m_id = id;
  m_objects.emplace(id, object);
  return id;
}

std::shared_ptr<Object> HandleTable::Find(uint64_t id) const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  auto it = m_objects.find(id);
  return it == m_objects.end() ? nullptr : it->second;
}

std::shared_ptr<SocketObject> HandleTable::FindSocket(uint64_t id) const {
  std::shared_ptr<Object> o = Find(id);
  if (!o || o->GetKind() != Object::Kind::Socket) return nullptr;
  return std::static_pointer_cast<SocketObject>(o);
}

const std::shared_ptr<SocketObject>& HandleTable::FindSocketCached(uint64_t id) const {
  struct Entry {
    uint64_t id = 0;
    std::shared_ptr<SocketObject> sock;
  };
  constexpr size_t kEntries = 64;  // ids grow by 4: consecutive sockets take consecutive entries
  thread_local Entry t_cache[kEntries];
  static const std::shared_ptr<SocketObject> kNone;
  // Dropping the two low bits maps 0x100 to entry 0 and 0x104 to entry 1; 0x200 lands on entry 0
  // again and replaces 0x100.
  Entry& e = t_cache[(id >> 2) % kEntries];
  if (e.id == id && e.sock) return e.sock;
  std::shared_ptr<SocketObject> found = FindSocket(id);
  // A failed find leaves the entry as it was, so misses are looked up again each time.
  if (!found) return kNone;
  e.id = id;
  e.sock = std::move(found);
  return e.sock;
}

std::shared_ptr<Port> HandleTable::FindPort(uint64_t id) const {
  std::shared_ptr<Object> o = Find(id);
  if (!o || o->GetKind() != Object::Kind::Port) return nullptr;
  return std::static_pointer_cast<Port>(o);
}

std::shared_ptr<Object> HandleTable::Remove(uint64_t id, Object::Kind kind) {
  std::unique_lock<std::shared_mutex> guard(m_lock);
  auto it = m_objects.find(id);
  if (it == m_objects.end() || it->second->GetKind() != kind) return nullptr;
  // Moved out so the caller holds the reference: the object's destructor then cannot run while the
  // table is locked.
  std::shared_ptr<Object> o = std::move(it->second);
  m_objects.erase(it);
  return o;
}

size_t HandleTable::Count() const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  return m_objects.size();
}

size_t HandleTable::Count(Object::Kind kind) const {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  size_t n = 0;
  for (const auto& entry : m_objects)
    if (entry.second->GetKind() == kind) ++n;
  return n;
}

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

std::atomic<size_t>& PendingOperations() {
  static std::atomic<size_t> count{0};
  return count;
}

}  // namespace zepnet
