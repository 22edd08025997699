// The expression language of the utility module: atoms, compiled expressions
// and the holder of the dictionary that variables read. Internal to Tessory;
// the string-dictionary transform is their user.
//
// Value types (int32): 0 string (std::wstring), 1 int64 (int64_t), 2 bool
// (one byte, 0 or 1). GetValue writes to an object of the atom's value type.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

struct IStringDictionary;

// One element of an expression. An operation that does not apply to the atom
// returns E_UNEXPECTED and writes nothing.
struct IAtomy : IQKUnknown {
  QK_INTERFACE(IAtomy)

  // 0 operand, 1 operator, 2 "(", 3 ")", 4 "?", 5 ":".
  virtual HRESULT GetKind(int32_t* out) = 0;
  // Precedence code of an operator or bracket atom; higher binds tighter.
  virtual HRESULT GetOperatorCode(int32_t* out) = 0;
  // Operators only.
  virtual HRESULT GetOperandCount(int32_t* out) = 0;
  // Operands only.
  virtual HRESULT GetValueType(int32_t* out) = 0;
  // Operands only: the value, written in the form of its type.
  virtual HRESULT GetValue(void* out) = 0;
  // Operators only: one value type per operand, leftmost first.
  virtual HRESULT GetOperandTypes(int32_t* types) = 0;
  // Operators only.
  virtual HRESULT GetResultType(int32_t* out) = 0;
  // Operators only: computes over the operand atoms (leftmost first) and
  // hands out a new operand atom holding the result.
  virtual HRESULT Reduce(IAtomy** operands, IAtomy** result) = 0;

 protected:
  ~IAtomy() = default;
};

// An ordered list of atoms with a result type. A compiled expression holds
// its atoms in postfix order.
struct IExpression : IQKUnknown {
  QK_INTERFACE(IExpression)

  virtual HRESULT GetResultType(int32_t* out) = 0;
  virtual HRESULT GetCount(int32_t* out) = 0;
  // With a reference; E_FAIL when the index is not below the count.
  virtual HRESULT GetAt(int32_t index, IAtomy** out) = 0;
  // The last atom with a reference; E_FAIL when the list is empty.
  virtual HRESULT GetBack(IAtomy** out) = 0;
  // Appends and keeps a reference; a null atom is refused (E_INVALIDARG).
  virtual HRESULT PushBack(IAtomy* atom) = 0;
  // Releases and removes the last atom; E_FAIL when the list is empty.
  virtual HRESULT PopBack() = 0;
  virtual HRESULT Clear() = 0;

 protected:
  ~IExpression() = default;
};

// Holds the dictionary that the variables of an expression read.
struct IStringDictionaryProvider : IQKUnknown {
  QK_INTERFACE(IStringDictionaryProvider)

  // Takes a reference to the new dictionary (null allowed), releases the old.
  virtual HRESULT SetDictionary(IStringDictionary* dictionary) = 0;
  // The held dictionary with a reference, or null; S_OK.
  virtual HRESULT GetDictionary(IStringDictionary** out) = 0;

 protected:
  ~IStringDictionaryProvider() = default;
};
