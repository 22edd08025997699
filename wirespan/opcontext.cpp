#include "wirespan/opcontext.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace {
std::atomic<size_t> g_live{0};

// Each thread keeps the contexts it freed for its next ones, up to
// kCachedPerThread, so a post allocates nothing in steady state. A context
// in the cache references nothing; its vector keeps its room.
constexpr size_t kCachedPerThread = 64;
// The most room a cached context's message list keeps.
constexpr size_t kKeptRoom = 256;

// Plain storage with a closed mark: objects released by other thread-local
// objects at the thread's end may still free contexts after this one's
// destructor ran.
struct ContextCache {
  COpContext* items[kCachedPerThread];
  size_t count = 0;
  bool closed = false;
  ~ContextCache();
};

thread_local ContextCache t_cache;
}  // namespace

COpContext::COpContext(uint32_t o, bool isCounted) : op(o), counted(isCounted) {
  ZeroOverlapped();
  if (counted) g_live.fetch_add(1);
}

COpContext::~COpContext() {
  if (counted) g_live.fetch_sub(1);
}

ContextCache::~ContextCache() {
  closed = true;
  while (count != 0) COpContext::Destroy(items[--count]);
}

COpContext* COpContext::Make(uint32_t op) {
  static_assert(offsetof(COpContext, ov) == 0, "the OVERLAPPED leads the context");
  ContextCache& cache = t_cache;
  if (cache.count == 0) return new COpContext(op, true);
  COpContext* ctx = cache.items[--cache.count];
  ctx->op = op;
  ctx->ZeroOverlapped();
  g_live.fetch_add(1, std::memory_order_relaxed);
  return ctx;
}

COpContext* COpContext::MakeOwned(uint32_t op) { return new COpContext(op, false); }

void COpContext::Free(COpContext* ctx) {
  if (ctx == nullptr) return;
  if (!ctx->counted) {
    delete ctx;
    return;
  }
  // What it references goes now, as with a deletion (the releases may call
  // into managers, never back into this cache's state below).
  ctx->sock = nullptr;
  ctx->listener = nullptr;
  ctx->message = nullptr;
  ctx->messages.clear();
  if (ctx->messages.capacity() > kKeptRoom) std::vector<CQKPtr<IMessage>>().swap(ctx->messages);
  ctx->comm = nullptr;
  ctx->sink = nullptr;
  ctx->sequence = 0;
  ctx->charged = 0;
  ContextCache& cache = t_cache;
  if (cache.closed || cache.count == kCachedPerThread) {
    delete ctx;
    return;
  }
  g_live.fetch_sub(1, std::memory_order_relaxed);
  cache.items[cache.count++] = ctx;
}

void COpContext::Destroy(COpContext* ctx) {
  // Cached: already off the live count.
  ctx->counted = false;
  delete ctx;
}

void COpContext::ZeroOverlapped() { std::memset(&ov, 0, sizeof ov); }

size_t COpContext::LiveCount() { return g_live.load(); }
