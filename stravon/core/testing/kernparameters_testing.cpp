/*
 * Resets the module-wide tuning block or changes one value in it, found through the same key table
 * that describes its members.
 */
#include "stravon/core/testing/kernparameters_testing.h"

#include <limits>

#include "stravon/core/kernparameterblock.h"
#include "stravon/core/kernparametertable.h"

void ResetKernParametersForTest() { g_kernParameters = KernParameterBlock{}; }

bool SetKernParameterForTest(std::string_view key, int64_t value) {
  const KernParamEntry* entry = FindKernParamEntry(key);
  if (entry == nullptr) return false;
  void* member = entry->member(g_kernParameters);
  switch (entry->kind) {
    case KernParamKind::Int32:
      // Checked before the cast, so 2147483648 is refused and the old value stays instead of
      // wrapping to a negative one.
      if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
      *static_cast<KernInt*>(member) = static_cast<int32_t>(value);
      return true;
    case KernParamKind::Flag:
      *static_cast<KernFlag*>(member) = value != 0;
      return true;
    case KernParamKind::Address:
      *static_cast<KernAddress*>(member) = static_cast<uint32_t>(value);
      return true;
  }
  // Reached only for a kind that has no case above.
  return false;
}
