// The COM error the XML wrapper raises for a call that needs a node it does
// not have (E_POINTER) or an interface query that failed otherwise.
#pragma once

#include <stdexcept>

#include "platform/win32/types.h"

class CComError : public std::runtime_error {
 public:
  explicit CComError(HRESULT hr) : std::runtime_error("COM error"), m_hr(hr) {}
  HRESULT Error() const { return m_hr; }

 private:
  HRESULT m_hr;
};
