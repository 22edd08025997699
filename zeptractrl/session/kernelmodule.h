// How a kernel session reaches the streaming kernel module: bind it from a
// folder (its Initialize counted), make its classes, and give the use back.
// The default binds "Stravon.dll" by file name through the module loader;
// another file name points a session at a stand-in module.
#pragma once

#include <memory>
#include <string>

#include "shared/qkunknown.h"

struct IKernelModule {
  virtual ~IKernelModule() = default;
  // Loads the module from `folder` (ending with a separator) and calls its
  // Initialize; a failure result when the module or its start is missing.
  virtual HRESULT Load(const wchar_t* folder) = 0;
  // The module's CreateInstance: E_UNEXPECTED before a successful Load.
  virtual HRESULT CreateInstance(const QKCLSID& clsid, const QKIID& iid, void** out) = 0;
  // The module's Terminate, once for each successful Load; S_FALSE when
  // there is no use to give back.
  virtual HRESULT Terminate() = 0;
};

constexpr wchar_t kKernelModuleFileName[] = L"Stravon.dll";

// A module bound by its file name.
class CNamedKernelModule final : public IKernelModule {
 public:
  explicit CNamedKernelModule(std::wstring fileName = kKernelModuleFileName) : m_fileName(std::move(fileName)) {}

  HRESULT Load(const wchar_t* folder) override;
  HRESULT CreateInstance(const QKCLSID& clsid, const QKIID& iid, void** out) override;
  HRESULT Terminate() override;

  const std::wstring& FileName() const { return m_fileName; }

 private:
  std::wstring m_fileName;
  int m_uses = 0;  // successful Loads not yet given back
};
