// Pooled objects: every object lives in a fixed-size pool of its module.
//
// Each object size has one pool per module (classes of equal size share it).
// A pool grows by whole chunks, the first of 32 blocks and each further one
// twice the size of the one before; chunks are kept until the process ends and
// freed blocks go back on the pool's free list. The pool machinery is compiled
// into each module with hidden visibility, so every module has its own set.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include <boost/pool/singleton_pool.hpp>

#include "shared/qkptr.h"

// The allocation failure of a pool that cannot grow.
class CBadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

namespace qkpool {

struct PoolTag {};

template <size_t Size>
using Pool = boost::singleton_pool<PoolTag, static_cast<unsigned>(Size), boost::default_user_allocator_new_delete,
                                   std::mutex, 32, 0>;

template <size_t Size>
void* Allocate() {
  void* p = Pool<Size>::malloc();
  if (p == nullptr) throw CBadAllocation();
  return p;
}

template <size_t Size>
void Free(void* p) {
  Pool<Size>::free(p);
}

// Whether T has a public `void OnLastRelease()`, called by the pooled layer
// when the count reaches 0, before the object is destroyed.
template <class T, class = void>
struct HasLastReleaseHook : std::false_type {};
template <class T>
struct HasLastReleaseHook<T, std::void_t<decltype(std::declval<T&>().OnLastRelease())>> : std::true_type {};

}  // namespace qkpool

// The pooled layer over an implementation class T: the reference count (the
// object's last member), AddRef/Release and the pool-backed allocation.
template <class T>
class CPooledObject final : public T {
 public:
  template <class... A>
  explicit CPooledObject(A&&... args) : T(std::forward<A>(args)...) {}

  ULONG AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG n = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
      // While the object is still whole: a T that others know weakly cuts
      // those links here, so none of them reaches it once destruction began.
      if constexpr (qkpool::HasLastReleaseHook<T>::value) T::OnLastRelease();
      delete this;
    }
    return n;
  }

  // Takes a reference unless the count has already reached 0 (the object
  // is about to be destroyed): for a weak link that must not bring it back.
  bool TryAddRef() {
    ULONG n = m_count.load(std::memory_order_relaxed);
    while (n != 0)
      if (m_count.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) return true;
    return false;
  }

  static void* operator new(size_t) { return qkpool::Allocate<sizeof(CPooledObject)>(); }
  static void operator delete(void* p) { qkpool::Free<sizeof(CPooledObject)>(p); }

 private:
  std::atomic<ULONG> m_count{1};
};

// The creation function: constructs T in its pool with a count of 1 and hands
// it over in a releasing holder, so an exception before hand-over frees it.
template <class T, class... A>
CQKPtr<T> CreatePooled(A&&... args) {
  return CQKPtr<T>::Adopt(new CPooledObject<T>(std::forward<A>(args)...));
}

// Creates T, asks it for `iid` into `out` and drops the creation reference:
// the caller then holds the only reference, and an unknown interface leaves
// no object behind.
template <class T, class... A>
HRESULT CreatePooledAndQuery(const QKIID& iid, void** out, A&&... args) {
  CQKPtr<T> obj = CreatePooled<T>(std::forward<A>(args)...);
  return obj->QueryInterface(iid, out);
}
