/*
 * Gives atom classes a refusal to inherit for each operation they do not override. The out
 * pointers are left untouched, so callers must check the result code or preset their variables.
 */
#include "tessory/expr/atombase.h"

HRESULT CAtomyBase::QueryInterface(const QKIID& iid, void** out) { return QkQueryInterface<IAtomy>(this, iid, out); }

HRESULT CAtomyBase::GetKind(int32_t*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::GetOperatorCode(int32_t*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::GetOperandCount(int32_t*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::GetValueType(int32_t*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::GetValue(void*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::GetOperandTypes(int32_t*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::GetResultType(int32_t*) { return E_UNEXPECTED; }
HRESULT CAtomyBase::Reduce(IAtomy**, IAtomy**) { return E_UNEXPECTED; }
