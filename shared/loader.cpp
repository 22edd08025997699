#include "shared/loader.h"

#include <dlfcn.h>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "shared/module.h"

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

void* FindExport(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

// Opens a module given by its bare file name: the one already loaded under
// that name, else the file beside the module this code is linked into (the
// $ORIGIN rule, done here so it does not depend on who calls dlopen), else
// whatever the system search finds.
void* OpenByBareName(const std::string& libName) {
  if (void* loaded = dlopen(libName.c_str(), kOpenFlags | RTLD_NOLOAD)) return loaded;
  const std::string beside = platform::WideToUtf8(ThisModuleFolder()) + libName;
  if (void* found = dlopen(beside.c_str(), kOpenFlags)) return found;
  return dlopen(libName.c_str(), kOpenFlags);
}

}  // namespace

std::string ModuleLibraryName(const wchar_t* fileName) {
  std::wstring name = fileName ? fileName : L"";
  const std::wstring_view dll = L".dll";
  if (name.size() > dll.size() &&
      platform::EqualsFoldAZ(std::wstring_view(name).substr(name.size() - dll.size()), dll)) {
    name.resize(name.size() - dll.size());
  } else if (name.size() > 3 && name.compare(name.size() - 3, 3, L".so") == 0) {
    return platform::WideToUtf8(name);
  }
  return "lib" + platform::WideToUtf8(name) + ".so";
}

HRESULT LoadModuleAndInitialize(const wchar_t* fileName, const wchar_t* folder) {
  if (fileName == nullptr || fileName[0] == L'\0') return E_INVALIDARG;
  void* module = folder ? dlopen((platform::WideToUtf8(folder) + ModuleLibraryName(fileName)).c_str(), kOpenFlags)
                        : OpenByBareName(ModuleLibraryName(fileName));
  if (module == nullptr) return E_UNEXPECTED;
  auto init = reinterpret_cast<PFN_QKInitialize>(FindExport(module, "Initialize"));
  if (init == nullptr) return S_FALSE;
  return init(fileName, folder);
}

HRESULT CreateModuleInstance(const wchar_t* fileName, const QKCLSID& clsid, const QKIID& iid, void** out) {
  if (fileName == nullptr || out == nullptr) return E_INVALIDARG;
  void* module = OpenByBareName(ModuleLibraryName(fileName));
  if (module == nullptr) return E_UNEXPECTED;
  auto create = reinterpret_cast<PFN_QKCreateInstance>(FindExport(module, "CreateInstance"));
  if (create == nullptr) return E_NOTIMPL;
  return create(&clsid, &iid, out);
}

HRESULT TerminateModule(const wchar_t* fileName) {
  if (fileName == nullptr) return E_INVALIDARG;
  void* module = dlopen(ModuleLibraryName(fileName).c_str(), kOpenFlags | RTLD_NOLOAD);
  auto term = reinterpret_cast<PFN_QKTerminate>(FindExport(module, "Terminate"));
  if (term == nullptr) return S_FALSE;
  return term();
}

std::wstring ThisModuleFolder() {
  return platform::ModuleFolderOf(reinterpret_cast<const void*>(&ThisModuleFolder));
}

CModuleTable::CModuleTable() {
  Entry& u = m_entries[Utility];
  u.fileName = L"Tessory.dll";
  u.clsid = QKCLSID{"CTessory!QKCLSID"};
  u.iid = QKIID{"ITessory!QKIID"};
  Entry& t = m_entries[Transport];
  t.fileName = L"Wirespan.dll";
  t.clsid = QKCLSID{"CConnecter!QKCLSID"};
  t.iid = QKIID{"IConnecter!QKIID"};
}

std::pair<CQKPtr<IQKUnknown>, bool> CModuleTable::GetOrLoad(EntryId id) {
  Entry& e = m_entries[id];
  std::lock_guard<std::mutex> g(e.lock);
  if (e.object) return {e.object, false};
  // The module's result is not checked: creation decides. A use taken by
  // Initialize stays with the object made; when nothing could be made it is
  // given back at once, so repeated failed attempts do not pile up uses.
  const HRESULT init = LoadModuleAndInitialize(e.fileName, nullptr);
  IQKUnknown* made = nullptr;
  if (FAILED(CreateModuleInstance(e.fileName, e.clsid, e.iid, reinterpret_cast<void**>(&made)))) {
    made = nullptr;
    if (SUCCEEDED(init)) TerminateModule(e.fileName);
  }
  e.object = CQKPtr<IQKUnknown>::Adopt(made);
  return {e.object, true};
}

CModuleTable& GetModuleTable() {
  static CModuleTable* table = new CModuleTable;  // never destroyed: modules outlive it
  return *table;
}
