// A listening side's event sink for tests: it keeps every connection it is
// given (events come on the transport's I/O worker) after letting a
// subclass prepare it.
#pragma once

#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/qkptr.h"

namespace testfakes {

class CKeepingSink : public ICommEvent {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  HRESULT OnAttached(IComm* comm) override {
    Prepare(comm);
    std::lock_guard<std::mutex> hold(lock);
    accepted.emplace_back(comm);
    return S_OK;
  }
  HRESULT OnDetached(IComm*, int32_t) override { return S_OK; }
  std::vector<CQKPtr<IComm>> Accepted() {
    std::lock_guard<std::mutex> hold(lock);
    return accepted;
  }

 protected:
  // Called for each connection before it is kept.
  virtual void Prepare(IComm*) {}

 private:
  std::mutex lock;
  std::vector<CQKPtr<IComm>> accepted;
};

}  // namespace testfakes
