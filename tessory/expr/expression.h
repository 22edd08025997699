// CExpression: an ordered list of atoms with a result type. The compiler also
// uses it for its token atoms, its output, its operator stack and its type
// checks.
#pragma once

#include <deque>

#include "shared/iexpression.h"
#include "shared/qkptr.h"

class CExpression : public IExpression {
 public:
  QK_CLASS(CExpression)

  explicit CExpression(int32_t resultType = 0) : m_resultType(resultType) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetResultType(int32_t* out) override;
  HRESULT GetCount(int32_t* out) override;
  HRESULT GetAt(int32_t index, IAtomy** out) override;
  HRESULT GetBack(IAtomy** out) override;
  HRESULT PushBack(IAtomy* atom) override;
  HRESULT PopBack() override;
  HRESULT Clear() override;

  // For the compiler, which sets the type of the list it hands out.
  void SetResultType(int32_t type) { m_resultType = type; }

 private:
  std::deque<CQKPtr<IAtomy>> m_atoms;
  int32_t m_resultType;
};

// A new empty list of result type `resultType`.
CQKPtr<CExpression> NewExpression(int32_t resultType = 0);
