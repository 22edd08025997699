// The layer's handle table: SOCKET and port HANDLE values are ids into it.
// Ids grow by 4 from 0x100 and are never handed out twice in a process, so a
// stale id finds nothing instead of another object. The table lock is a leaf:
// nothing else is locked while it is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace zepnet {

class Object {
 public:
  enum class Kind { Socket, Port };
  explicit Object(Kind kind) : m_kind(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind GetKind() const { return m_kind; }
  uint64_t Id() const { return m_id; }

 private:
  friend class HandleTable;
  const Kind m_kind;
  uint64_t m_id = 0;
};

class SocketObject;
class Port;

class HandleTable {
 public:
  // Gives the object its id and keeps it.
  uint64_t Insert(const std::shared_ptr<Object>& object);
  std::shared_ptr<Object> Find(uint64_t id) const;
  std::shared_ptr<SocketObject> FindSocket(uint64_t id) const;
  // FindSocket through the calling thread's small cache of recent finds: no
  // lock and no count once cached. A socket closed since may come back (it
  // says so: it is closed). The reference stays valid until the thread's
  // next cached find.
  const std::shared_ptr<SocketObject>& FindSocketCached(uint64_t id) const;
  std::shared_ptr<Port> FindPort(uint64_t id) const;
  // Takes the object out of the table (null when there is none of that kind).
  std::shared_ptr<Object> Remove(uint64_t id, Object::Kind kind);
  size_t Count() const;
  size_t Count(Object::Kind kind) const;

 private:
  mutable std::shared_mutex m_lock;
  std::unordered_map<uint64_t, std::shared_ptr<Object>> m_objects;
  uint64_t m_next = 0x100;
};

// The process's table (never destroyed, so threads still running at exit
// never see it go).
HandleTable& Handles();

// Overlapped operations posted and not yet completed.
std::atomic<size_t>& PendingOperations();

}  // namespace zepnet
