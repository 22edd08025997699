// Whether the modules a test loaded are still held: a module's Initialize
// answers S_OK only to its first user, and the transport engine starts only
// while it does not run. Each probe gives back what it took at once. And how
// many copies of a module the process has mapped: modules are never
// unloaded, so a test reads that count as a difference.
#pragma once

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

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

// How many copies of the module file `fileName` ("libFabrion.so") the
// process has mapped: the same file once, each copy in another folder once
// more. Modules stay loaded, so a test compares the count with what it was.
inline int LoadedCopies(const char* fileName) {
  struct Search {
    const char* name;
    int count;
  } search{fileName, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const char* path = info->dlpi_name ? info->dlpi_name : "";
        const char* slash = std::strrchr(path, '/');
        if (std::strcmp(slash ? slash + 1 : path, s->name) == 0) ++s->count;
        return 0;
      },
      &search);
  return search.count;
}
