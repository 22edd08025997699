// Fuzz target of the parameter file past reading: decipher (when the input is
// whole blocks), strip the padding, parse and apply; and the same stages from
// the deciphered text, with the input taken as that text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/ixmlelementx.h"
#include "shared/pooled.h"
#include "stravon/core/kernparameterapply.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/parameterfile.h"
#include "tessory/tessory.h"

namespace {

void ApplyText(ITessory* tessory, const uint8_t* text, size_t size) {
  CQKPtr<IXmlElementX> element;
  if (FAILED(tessory->CreateXmlElement(element.Put())) || !element) return;
  KernParameterBlock block;
  ApplyKernParameterText(element.Get(), text, size, &block);
  // FilterIpCount stays within the list whatever the file says.
  if (block.debug_params.FilterIpCount < 0 ||
      block.debug_params.FilterIpCount > static_cast<int32_t>(kFilterIpPlaces))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxParameterFileSize) return 0;
  static CQKPtr<ITessory> tessory = CreatePooled<CTessory>();
  std::vector<uint8_t> plain;
  if (DecipherParameterText(data, size, ParameterFileKey(), &plain)) ApplyText(tessory.Get(), plain.data(), plain.size());
  ApplyText(tessory.Get(), data, size);
  return 0;
}
