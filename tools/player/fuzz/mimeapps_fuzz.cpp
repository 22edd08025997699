// mimeapps.list texts from the user's files: the edits and the default's
// reading never crash, adding makes ours the default, and taking it back
// leaves no entry of ours in a default line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/player/registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)SchemeDefaultsIn(text);
  const std::string added = EditMimeApps(text, true);
  const std::vector<std::string> defaults = SchemeDefaultsIn(added);
  if (defaults.empty() || defaults[0] != kDesktopFileName) std::abort();
  const std::string removed = EditMimeApps(added, false);
  for (const std::string& id : SchemeDefaultsIn(removed))
    if (id == kDesktopFileName) std::abort();
  return 0;
}
