#include "wirespan/opcontext.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace {
std::atomic<size_t> g_live{0};
}

COpContext::COpContext(uint32_t o, bool isCounted) : op(o), counted(isCounted) {
  ZeroOverlapped();
  if (counted) g_live.fetch_add(1);
}

COpContext::~COpContext() {
  if (counted) g_live.fetch_sub(1);
}

COpContext* COpContext::Make(uint32_t op) {
  static_assert(offsetof(COpContext, ov) == 0, "the OVERLAPPED leads the context");
  return new COpContext(op, true);
}

COpContext* COpContext::MakeOwned(uint32_t op) { return new COpContext(op, false); }

void COpContext::Free(COpContext* ctx) { delete ctx; }

void COpContext::ZeroOverlapped() { std::memset(&ov, 0, sizeof ov); }

size_t COpContext::LiveCount() { return g_live.load(); }
