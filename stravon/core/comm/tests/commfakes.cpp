/*
 * Supplies the fake sample manager's current header: while hasHeader is set, each call hands the
 * caller a new pooled header with id 1 and no data to give; otherwise it fails.
 */
#include "stravon/core/comm/tests/commfakes.h"

namespace commtest {

namespace {

// A header that is only there.
class CFakeHeader : public IMediaHeader {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IMediaHeader>(this, iid, out);
  }
  HRESULT GetHeaderId(uint32_t* out) override { return *out = 1, S_OK; }
  HRESULT GetData(IQKUnknown** out) override { return *out = nullptr, E_NOTIMPL; }
};

}  // namespace

HRESULT CFakeSampleManager::GetCurrentHeader(IMediaHeader** out) {
  if (!hasHeader) return E_FAIL;
  *out = CreatePooled<CFakeHeader>().Detach();
  return S_OK;
}

}  // namespace commtest
