/*
 * Keeps atoms in a deque of counted pointers, usable by index and as a stack at its back. The list
 * holds one reference to each entry, and GetAt and GetBack give the caller a further one to
 * release. A list never contains a null entry, because PushBack refuses it.
 */
#include "tessory/expr/expression.h"

#include "shared/pooled.h"

HRESULT CExpression::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IExpression>(this, iid, out);
}

HRESULT CExpression::GetResultType(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_resultType;
  return S_OK;
}

HRESULT CExpression::GetCount(int32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<int32_t>(m_atoms.size());
  return S_OK;
}

HRESULT CExpression::GetAt(int32_t index, IAtomy** out) {
  if (out == nullptr) return E_INVALIDARG;
  // The cast makes a negative index huge (-1 becomes 4294967295), so one comparison refuses both
  // ends.
  if (static_cast<uint32_t>(index) >= m_atoms.size()) return E_FAIL;
  *out = CQKPtr<IAtomy>(m_atoms[static_cast<uint32_t>(index)]).Detach();
  return S_OK;
}

HRESULT CExpression::GetBack(IAtomy** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (m_atoms.empty()) return E_FAIL;
  *out = CQKPtr<IAtomy>(m_atoms.back()).Detach();
  return S_OK;
}

HRESULT CExpression::PushBack(IAtomy* atom) {
  if (atom == nullptr) return E_INVALIDARG;
  m_atoms.emplace_back(atom);
  return S_OK;
}

HRESULT CExpression::PopBack() {
  if (m_atoms.empty()) return E_FAIL;
  // Taken out first: releasing the atom must find the list already changed.
  CQKPtr<IAtomy> last = std::move(m_atoms.back());
  m_atoms.pop_back();
  return S_OK;
}

HRESULT CExpression::Clear() {
  // Swapped out so that the list is already empty when the atoms are released at the end of the
  // scope.
  std::deque<CQKPtr<IAtomy>> atoms;
  atoms.swap(m_atoms);
  return S_OK;
}

CQKPtr<CExpression> NewExpression(int32_t resultType) { return CreatePooled<CExpression>(resultType); }
