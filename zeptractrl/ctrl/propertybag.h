// Persistence of a control's properties: a property bag (named values, as a
// page's parameters or a saved document give them), the persistence
// interface a container calls, and the property exchange a control runs
// for both directions.
//
// Values read from a bag come from outside: a text is converted only when
// it reads as a whole value of the property's type (a Boolean as "true",
// "false" or a whole number, a number as a decimal number), else the
// property keeps its value.
#pragma once

#include <map>
#include <string>

#include "platform/com/oleauto.h"
#include "shared/iqkpersistpropertybag.h"
#include "shared/qkunknown.h"

// A bag in memory, names compared with A-Z folded. Owns copies.
class CPropertyBag : public IQKPropertyBag {
 public:
  CPropertyBag() = default;
  ~CPropertyBag();
  CPropertyBag(const CPropertyBag&) = delete;
  CPropertyBag& operator=(const CPropertyBag&) = delete;

  HRESULT Read(const wchar_t* name, VARIANT* value) override;
  HRESULT Write(const wchar_t* name, const VARIANT* value) override;

  void SetText(const std::wstring& name, const std::wstring& text);
  bool Has(const std::wstring& name) const;
  // A stored value; the empty value when absent.
  const VARIANT* Find(const std::wstring& name) const;
  size_t Size() const { return m_values.size(); }
  void Clear();

 private:
  std::wstring Key(const std::wstring& name) const;
  std::map<std::wstring, VARIANT> m_values;  // key: name with A-Z folded
};

// One pass over a control's properties, loading or saving.
class CPropExchange {
 public:
  CPropExchange(IQKPropertyBag* bag, bool loading) : m_bag(bag), m_loading(loading) {}

  bool IsLoading() const { return m_loading; }

  // Each exchanges one property: saving writes the value; loading replaces
  // it when the bag holds a value that converts. False when nothing was
  // exchanged.
  bool ExchangeBool(const wchar_t* name, bool* value);
  bool ExchangeLong(const wchar_t* name, long* value);
  bool ExchangeDouble(const wchar_t* name, double* value);
  bool ExchangeString(const wchar_t* name, std::wstring* value);
  // The version: saved as given, and read back into `version` when loading.
  bool ExchangeVersion(long* version, long current);

 private:
  bool ReadValue(const wchar_t* name, VARIANT* value);
  bool WriteValue(const wchar_t* name, const VARIANT& value);

  IQKPropertyBag* m_bag;
  bool m_loading;
};

// Text readings of a bag's values.
bool ParseBoolText(const std::wstring& text, bool* value);
bool ParseLongText(const std::wstring& text, long* value);
bool ParseDoubleText(const std::wstring& text, double* value);
