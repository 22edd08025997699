// Module resources: a module carries a table of {type, id, bytes} (made at
// build time from files by zep_resource_table in platform/ui/resources.cmake)
// that registers itself under the module's handle when the module loads.
// A module's handle is its load address, as on Windows.
#pragma once

#include <cstddef>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

struct ResourceEntry {
  UINT type;  // RT_BITMAP_ID, RT_CURSOR_ID, ...
  UINT id;
  const unsigned char* data;
  DWORD size;
};

// The handle of the module that holds `address`; null when none does.
ZEPUI_API HINSTANCE ModuleInstanceOf(const void* address);
ZEPUI_API void RegisterModuleResources(HINSTANCE instance, const ResourceEntry* table, size_t count);
ZEPUI_API void UnregisterModuleResources(HINSTANCE instance, const ResourceEntry* table);

// The handle of the module this is compiled into (each module keeps its own
// copy of this function, being hidden and inline).
__attribute__((visibility("hidden"))) inline HINSTANCE ThisModuleInstance() {
  static const char anchor = 0;
  return ModuleInstanceOf(&anchor);
}

// Registers a table for the life of the module.
class ResourceTableRegistrar {
 public:
  ResourceTableRegistrar(const ResourceEntry* table, size_t count)
      : m_instance(ModuleInstanceOf(table)), m_table(table) {
    RegisterModuleResources(m_instance, table, count);
  }
  ~ResourceTableRegistrar() { UnregisterModuleResources(m_instance, m_table); }
  ResourceTableRegistrar(const ResourceTableRegistrar&) = delete;
  ResourceTableRegistrar& operator=(const ResourceTableRegistrar&) = delete;

 private:
  HINSTANCE m_instance;
  const ResourceEntry* m_table;
};

}  // namespace ui
}  // namespace platform
