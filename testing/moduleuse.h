// Whether the modules a test loaded are still held: a module's Initialize
// answers S_OK only to its first user, and the transport engine starts only
// while it does not run. Each probe gives back what it took at once.
#pragma once

#include <gtest/gtest.h>

#include "platform/win32/text.h"
#include "shared/iconnecter.h"
#include "shared/loader.h"
#include "shared/qkptr.h"
#include "testing/binfolder.h"

// Whether anyone holds a use of `module` (loaded from the bin folder).
inline bool ModuleHasUsers(const wchar_t* module) {
  const HRESULT hr = LoadModuleAndInitialize(module, BinFolder().c_str());
  EXPECT_GE(hr, 0) << platform::WideToUtf8(module);
  TerminateModule(module);
  return hr != S_OK;
}

// Whether the transport engine runs: a connecter can start it with two
// workers only while it does not (the engine is stopped again after).
inline bool TransportEngineRuns() {
  EXPECT_GE(LoadModuleAndInitialize(L"Wirespan.dll", BinFolder().c_str()), 0);
  CQKPtr<IConnecter> probe;
  EXPECT_EQ(CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                 probe.PutVoid()),
            S_OK);
  const HRESULT hr = probe ? probe->Start(2) : E_FAIL;
  if (probe) probe->Stop();
  probe = nullptr;
  TerminateModule(L"Wirespan.dll");
  return hr == -1;
}
