/*
 * Counts the text charged on each thread while a scope is open, and lets only the scope that
 * opened the budget reset it.
 */
#include "tessory/expr/textbudget.h"

namespace expr {

namespace {

struct Budget {
  bool open = false;
  bool exhausted = false;
  uint64_t used = 0;
};

thread_local Budget t_budget;

}  // namespace

CTextBudgetScope::CTextBudgetScope() : m_owner(!t_budget.open) {
  if (m_owner) {
    t_budget.open = true;
    t_budget.exhausted = false;
    t_budget.used = 0;
  }
}

CTextBudgetScope::~CTextBudgetScope() {
  if (m_owner) {
    t_budget.open = false;
    t_budget.exhausted = false;
    t_budget.used = 0;
  }
}

bool CTextBudgetScope::Exhausted() const { return t_budget.exhausted; }

bool ChargeText(size_t chars) {
  const uint64_t n = chars;
  if (!t_budget.open) return n <= kTextBudgetChars;
  // used never passes the limit, so the subtraction cannot wrap, while used + n could for a huge
  // n.
  if (n > kTextBudgetChars - t_budget.used) {
    t_budget.exhausted = true;
    return false;
  }
  t_budget.used += n;
  return true;
}

}  // namespace expr
