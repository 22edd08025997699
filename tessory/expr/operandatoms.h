// Operand atoms: variables, string literals, int64 and bool values, the
// conversions the compiler wraps around string operands, and the typed
// placeholders of the type checks.
#pragma once

#include <string>
#include <string_view>

#include "shared/iexpression.h"
#include "shared/qkptr.h"
#include "tessory/expr/atombase.h"

// The common part of every operand: kind 0 and a fixed value type.
class COperandAtom : public CAtomyBase {
 public:
  explicit COperandAtom(int32_t valueType) : m_valueType(valueType) {}

  HRESULT GetKind(int32_t* out) override;
  HRESULT GetValueType(int32_t* out) override;

 protected:
  ~COperandAtom() = default;

 private:
  int32_t m_valueType;
};

// Reads the entry of its name from the provider's dictionary at each read;
// an absent entry reads as the empty text, a provider without dictionary
// fails with E_UNEXPECTED.
class CVariableAtom : public COperandAtom {
 public:
  CVariableAtom(IStringDictionaryProvider* provider, std::wstring name);
  HRESULT GetValue(void* out) override;
  const std::wstring& Name() const { return m_name; }

 private:
  CQKPtr<IStringDictionaryProvider> m_provider;
  std::wstring m_name;
};

class CStringLiteralAtom : public COperandAtom {
 public:
  explicit CStringLiteralAtom(std::wstring text);
  HRESULT GetValue(void* out) override;
  const std::wstring& Text() const { return m_text; }

 private:
  std::wstring m_text;
};

class CInt64ValueAtom : public COperandAtom {
 public:
  explicit CInt64ValueAtom(int64_t value);
  HRESULT GetValue(void* out) override;

 private:
  int64_t m_value;
};

class CBoolValueAtom : public COperandAtom {
 public:
  explicit CBoolValueAtom(bool value);
  HRESULT GetValue(void* out) override;

 private:
  bool m_value;
};

// Reads the string of the atom it wraps as an int64 or a bool.
class CConversionAtom : public COperandAtom {
 public:
  CConversionAtom(int32_t valueType, IAtomy* wrapped);
  HRESULT GetValue(void* out) override;
  IAtomy* Wrapped() const { return m_wrapped.Get(); }

 private:
  CQKPtr<IAtomy> m_wrapped;
};

// Stands for an operator's result while types are checked; has no value.
class CTypedPlaceholderAtom : public COperandAtom {
 public:
  explicit CTypedPlaceholderAtom(int32_t valueType) : COperandAtom(valueType) {}
};

// Creation functions (pooled; a pool that cannot grow throws CBadAllocation).
CQKPtr<IAtomy> NewVariableAtom(IStringDictionaryProvider* provider, std::wstring name);
CQKPtr<IAtomy> NewStringLiteralAtom(std::wstring text);
CQKPtr<IAtomy> NewInt64ValueAtom(int64_t value);
CQKPtr<IAtomy> NewBoolValueAtom(bool value);
// `valueType` is int64 or bool.
CQKPtr<IAtomy> NewConversionAtom(int32_t valueType, IAtomy* wrapped);
CQKPtr<IAtomy> NewTypedPlaceholderAtom(int32_t valueType);

// The int64 reading of a text: leading whitespace skipped, an optional sign,
// decimal digits up to the first other character (the rest is ignored); a
// number beyond the range reads as the nearest limit. E_UNEXPECTED for an
// empty text or one without digits.
HRESULT ParseInt64Text(std::wstring_view text, int64_t* out);
// "true" or "false", A-Z folded, untrimmed; E_UNEXPECTED for any other text.
HRESULT ParseBoolText(std::wstring_view text, bool* out);
