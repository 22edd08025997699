// A stand-in kernel module: the fake kernel objects behind the three entry
// points, plus a probe class through which a test reads the module's counts.
#include "shared/module.h"
#include "zeptractrl/session/tests/fakekernel.h"
#include "zeptractrl/session/tests/fakekernelprobe.h"

namespace {

class Probe : public IFakeKernelProbe {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IFakeKernelProbe>(this, iid, out);
  }
  int Initializes() override { return fake::TheKernel().initializes; }
  int Terminates() override { return fake::TheKernel().terminates; }
  int GlobalsMade() override { return fake::TheKernel().globalsMade; }
  int PlayChannelsMade() override { return static_cast<int>(fake::TheKernel().playChannels.size()); }
};

CModuleUseCount g_uses;

}  // namespace

QK_MODULE_EXPORT HRESULT Initialize(const wchar_t*, const wchar_t*) {
  ++fake::TheKernel().initializes;
  return g_uses.Enter();
}

QK_MODULE_EXPORT HRESULT CreateInstance(const QKCLSID* clsid, const QKIID* iid, void** out) {
  if (clsid == nullptr || iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (IsEqualQKName(clsid->name, "CFakeKernelProbe!QKCLSID")) return CreatePooledAndQuery<Probe>(*iid, out);
  return fake::TheKernel().CreateInstance(*clsid, *iid, out);
}

QK_MODULE_EXPORT HRESULT Terminate() {
  ++fake::TheKernel().terminates;
  return g_uses.Leave();
}
