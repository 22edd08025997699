/*
 * Holds the process-wide session factory; loading it once keeps the null test and the call on one
 * pointer.
 */
#include "zeptractrl/bar/barsession.h"

#include <atomic>

namespace {

std::atomic<BarSessionFactory> g_factory{nullptr};

}  // namespace

void SetBarSessionFactory(BarSessionFactory factory) { g_factory.store(factory); }

std::unique_ptr<IBarSession> CreateBarSession() {
  const BarSessionFactory factory = g_factory.load();
  return factory ? factory() : nullptr;
}
