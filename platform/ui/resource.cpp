// The process's registry of module resource tables.
#include <dlfcn.h>

#include <algorithm>

#include "platform/ui/resource.h"
#include "platform/ui/state.h"
#include "platform/ui/winuser.h"

namespace platform {
namespace ui {

HINSTANCE ModuleInstanceOf(const void* address) {
  Dl_info info{};
  // dladdr finds the loaded module whose mapping holds the address; its base address serves as the
  // handle.
  if (!address || !dladdr(address, &info)) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

void RegisterModuleResources(HINSTANCE instance, const ResourceEntry* table, size_t count) {
  if (!instance || !table) return;
  std::lock_guard<std::mutex> g(StateLock());
  // Only the pointer to the entries is kept, so the table must outlive its registration.
  S().resources.push_back(ResourceTable{instance, table, count});
}

void UnregisterModuleResources(HINSTANCE instance, const ResourceEntry* table) {
  std::lock_guard<std::mutex> g(StateLock());
  auto& r = S().resources;
  // Matching both handle and table lets a module with several tables withdraw one and keep the
  // others.
  r.erase(std::remove_if(r.begin(), r.end(),
                         [&](const ResourceTable& t) { return t.instance == instance && t.table == table; }),
          r.end());
}

}  // namespace ui
}  // namespace platform

using namespace platform::ui;

// Searches in order of registration and the first match wins. `size` is left untouched when
// nothing matches. The result points into the module's own data, so it must not be used after that
// module unloads.
const void* FindModuleResource(HINSTANCE instance, UINT type, UINT id, DWORD* size) {
  std::lock_guard<std::mutex> g(StateLock());
  for (const ResourceTable& t : S().resources) {
    if (t.instance != instance) continue;
    const ResourceEntry* e = static_cast<const ResourceEntry*>(t.table);
    for (size_t i = 0; i < t.count; ++i) {
      if (e[i].type == type && e[i].id == id) {
        if (size) *size = e[i].size;
        return e[i].data;
      }
    }
  }
  return nullptr;
}
