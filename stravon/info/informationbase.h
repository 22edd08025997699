// CInformationBase<I>: the part that station and channel information share,
// implementing the IInformationBase slots of the interface I.
#pragma once

#include <string>

#include "shared/iinformation.h"
#include "shared/qkptr.h"

template <class I>
class CInformationBase : public I {
 public:
  HRESULT SetServerValue(uint32_t value) override {
    m_serverValue = value;
    return S_OK;
  }
  HRESULT GetServerValue(uint32_t* out) override { return Out(out, m_serverValue); }
  HRESULT SetName(const wchar_t* name) override {
    // Null becomes the empty text, since a std::wstring must not be assigned a null pointer.
    m_name = name != nullptr ? name : L"";
    return S_OK;
  }
  // The pointer leads into m_name itself, so it is good only until the next SetName or the end of
  // this object.
  HRESULT GetName(const wchar_t** out) override { return Out(out, m_name.c_str()); }
  HRESULT SetId(const wchar_t* id) override {
    m_id = id != nullptr ? id : L"";
    return S_OK;
  }
  HRESULT GetId(const wchar_t** out) override { return Out(out, m_id.c_str()); }
  HRESULT SetInfoValue(uint32_t value) override {
    m_infoValue = value;
    return S_OK;
  }
  HRESULT GetInfoValue(uint32_t* out) override { return Out(out, m_infoValue); }
  HRESULT SetEndPoint(const ModeEndPoint* endPoint) override {
    // Null is refused and the held end point stays; kNullModeEndPoint is the value that clears it.
    if (endPoint == nullptr) return E_POINTER;
    m_endPoint = *endPoint;
    return S_OK;
  }
  HRESULT GetEndPoint(ModeEndPoint* out) override { return Out(out, m_endPoint); }
  HRESULT SetAttributes(IStringDictionary* attributes) override {
    // The field holds its own reference, and assigning drops the one held before; null leaves it
    // empty.
    m_attributes = CQKPtr<IStringDictionary>(attributes);
    return S_OK;
  }
  HRESULT GetAttributes(IStringDictionary** out) override { return OutRef(out, m_attributes); }
  HRESULT SetLinks(IStringDictionary* links) override {
    m_links = CQKPtr<IStringDictionary>(links);
    return S_OK;
  }
  HRESULT GetLinks(IStringDictionary** out) override { return OutRef(out, m_links); }

 protected:
  // The common part copied onto `to` through its setters, in slot order;
  // the dictionaries are shared, not copied. The first failure is returned.
  HRESULT CopyCommonTo(IInformationBase* to) const {
    HRESULT hr;
    if (FAILED(hr = to->SetServerValue(m_serverValue))) return hr;
    if (FAILED(hr = to->SetName(m_name.c_str()))) return hr;
    if (FAILED(hr = to->SetId(m_id.c_str()))) return hr;
    if (FAILED(hr = to->SetInfoValue(m_infoValue))) return hr;
    if (FAILED(hr = to->SetEndPoint(&m_endPoint))) return hr;
    if (FAILED(hr = to->SetAttributes(m_attributes.Get()))) return hr;
    return to->SetLinks(m_links.Get());
  }

  // For text, T is const wchar_t*, so the pointer is copied and not the characters.
  template <class T>
  static HRESULT Out(T* out, const T& value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  // The temporary pointer adds a reference and Detach passes it to the caller, who must release
  // it. An empty field gives null with S_OK.
  template <class T>
  static HRESULT OutRef(T** out, const CQKPtr<T>& held) {
    if (out == nullptr) return E_POINTER;
    *out = CQKPtr<T>(held).Detach();
    return S_OK;
  }

 private:
  uint32_t m_serverValue = 0;
  std::wstring m_name;
  std::wstring m_id;
  uint32_t m_infoValue = 0;
  ModeEndPoint m_endPoint = kNullModeEndPoint;
  CQKPtr<IStringDictionary> m_attributes;
  CQKPtr<IStringDictionary> m_links;
};
