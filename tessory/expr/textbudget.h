// The amount of text one evaluation (or one whole transform) may copy and
// produce. Every string an atom hands out and every concatenation is charged
// to the budget of the current thread; past it the operation fails, so text
// read from a file cannot make evaluations grow or copy text without bound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace expr {

// Characters one budget allows (64 MiB of wide text).
constexpr uint64_t kTextBudgetChars = uint64_t{1} << 24;

// Opens a budget on this thread for its lifetime, unless one is open already
// (then it joins the outer one).
class CTextBudgetScope {
 public:
  CTextBudgetScope();
  ~CTextBudgetScope();
  CTextBudgetScope(const CTextBudgetScope&) = delete;
  CTextBudgetScope& operator=(const CTextBudgetScope&) = delete;

  // True once a charge to the open budget was refused.
  bool Exhausted() const;

 private:
  bool m_owner;
};

// Charges `chars` to the open budget; false when it would pass the limit.
// Without an open budget a single charge is held to the limit alone.
bool ChargeText(size_t chars);

}  // namespace expr
