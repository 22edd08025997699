// A module whose Initialize reports what it was given and whose class is a
// plain pooled object, for the loader tests.
#include <cwchar>

#include "shared/module.h"
#include "shared/pooled.h"

namespace {

CModuleUseCount g_uses;

struct IStubThing : IQKUnknown {
  QK_INTERFACE(IStubThing)
};

class CStubThing : public IStubThing {
 public:
  QK_CLASS(CStubThing)
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IStubThing>(this, iid, out);
  }
};

}  // namespace

// Returns E_INVALIDARG unless called as ("StubCounted.dll", folder ending in '/').
QK_MODULE_EXPORT HRESULT Initialize(const wchar_t* file, const wchar_t* folder) {
  if (file == nullptr || std::wcscmp(file, L"StubCounted.dll") != 0) return E_INVALIDARG;
  if (folder != nullptr && (folder[0] == L'\0' || folder[std::wcslen(folder) - 1] != L'/')) return E_INVALIDARG;
  return g_uses.Enter();
}

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (!IsEqualQKCLSID(*clsid, CStubThing::Clsid())) return E_UNEXPECTED;
  return CreatePooledAndQuery<CStubThing>(*iid, out);
}

QK_MODULE_EXPORT HRESULT Terminate() { return g_uses.Leave(); }
