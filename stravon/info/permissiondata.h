// CPermissionData: the caller's credentials sent with every request of the
// entity that holds them.
#pragma once

#include <string>

#include "shared/iinformation.h"
#include "shared/qkptr.h"

class CPermissionData : public IPermissionData {
 public:
  QK_CLASS(CPermissionData)

  static constexpr size_t kValueCount = 4;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetName(const wchar_t* name) override;
  HRESULT GetName(const wchar_t** out) override;
  HRESULT SetValues(const uint32_t* values) override;
  HRESULT GetValues(uint32_t* out) override;
  HRESULT SetBuffer(IBuffer* buffer) override;
  HRESULT GetBuffer(IBuffer** out) override;
  HRESULT Clone(IPermissionData** out) override;

 private:
  std::wstring m_name;
  uint32_t m_values[kValueCount] = {};
  CQKPtr<IBuffer> m_buffer;
};

// A new, empty permission data object (one reference, the caller's).
HRESULT CreatePermissionData(IPermissionData** out);
