// The run-time module loader: binds a component module by file name.
//
// Call sites name modules as "Tessory.dll"; ModuleLibraryName is the one place
// that turns such a name into the file name on this system. Modules are loaded
// with their own symbols kept local and are never unloaded.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "shared/qkptr.h"

// "Tessory.dll" -> "libTessory.so". A name without ".dll" only gets "lib" and
// ".so" around it; a name that already ends in ".so" is kept.
std::string ModuleLibraryName(const wchar_t* fileName);

// Loads folder + fileName (folder ends with a separator; null means the bare
// name), then calls its "Initialize" (fileName, folder) and returns its result.
// Missing module: E_UNEXPECTED; no "Initialize" export: S_FALSE.
HRESULT LoadModuleAndInitialize(const wchar_t* fileName, const wchar_t* folder);

// Finds the module by its bare file name (normally already loaded) and calls
// its "CreateInstance". Missing module: E_UNEXPECTED; no export: E_NOTIMPL.
HRESULT CreateModuleInstance(const wchar_t* fileName, const QKCLSID& clsid, const QKIID& iid, void** out);

// Calls "Terminate" of a module that is already loaded. S_FALSE when the
// module is not loaded or has no such export.
HRESULT TerminateModule(const wchar_t* fileName);

// The folder (with a trailing '/') of the module this code is linked into.
std::wstring ThisModuleFolder();

// The bound side modules of a deliverable, each made at most once.
class CModuleTable {
 public:
  enum EntryId { Utility = 0, Transport = 1, EntryCount };

  struct Entry {
    std::mutex lock;
    CQKPtr<IQKUnknown> object;  // the interface asked for, held as its base
    const wchar_t* fileName;
    QKCLSID clsid;
    QKIID iid;
  };

  CModuleTable();
  CModuleTable(const CModuleTable&) = delete;
  CModuleTable& operator=(const CModuleTable&) = delete;

  // The entry's object (a reference added; null when it could not be made)
  // and true only for the call that made it.
  std::pair<CQKPtr<IQKUnknown>, bool> GetOrLoad(EntryId id);
  Entry& At(EntryId id) { return m_entries[id]; }

 private:
  Entry m_entries[EntryCount];
};

// The table of this module; it lives until the process ends.
CModuleTable& GetModuleTable();
