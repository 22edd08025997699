// The paging common to the station list (code 102) and the channel list
// (code 25): the request asks for `count` entries from index `start`; the
// answer's page becomes the result and its next index the cursor, from
// which CreateNext makes the getter of the following page.
#pragma once

#include <cstdint>

#include "stravon/core/kernparameterblock.h"
#include "stravon/query/asyncproc.h"
#include "stravon/query/gettercreate.h"

template <class Self, class Interface, class Request, class Task>
class CPagedGetter : public CAsyncProc<StationGetterKind, Interface, Request, Task> {
  using Base = CAsyncProc<StationGetterKind, Interface, Request, Task>;

 public:
  using typename Base::Response;

  // Meant for a getter that has not been started; no lock.
  HRESULT SetStart(uint32_t start) override {
    m_start = start;
    return S_OK;
  }
  HRESULT SetCount(uint32_t count) override {
    m_count = count;
    return S_OK;
  }

  HRESULT GetNext(uint32_t* out) override {
    if (out == nullptr) return E_POINTER;
    CKernelLock lock(this->GetThreadBody());
    if (!m_result) return E_UNEXPECTED;
    *out = m_next;
    return S_OK;
  }

  HRESULT GetResult(IObjectList** out) override {
    if (out == nullptr) return E_POINTER;
    CKernelLock lock(this->GetThreadBody());
    if (!m_result) return E_UNEXPECTED;
    *out = CQKPtr<IObjectList>(m_result).Detach();
    return S_OK;
  }

  // A getter of the following page: start := this page's cursor, the same
  // count, bound to the same station, in state 1.
  HRESULT CreateNext(Interface** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CKernelLock lock(this->GetThreadBody());
    if (!m_result) return E_UNEXPECTED;
    CQKPtr<Interface> next;
    const HRESULT hr = CreateBoundGetter<Self>(this->GetCore(), this->GetSource(), next.Put());
    if (FAILED(hr)) return hr;
    next->SetStart(m_next);
    next->SetCount(m_count);
    *out = next.Detach();
    return S_OK;
  }

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override {
    *ms = static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get());
    return S_OK;
  }

  HRESULT FillRequest(Request* request) override {
    // A request whose header could not be filled is not sent.
    const HRESULT hr = FillRequestHeader(request, this->GetCore(), this->GetCore());
    if (FAILED(hr)) return hr;
    request->Start.Set(m_start);
    request->Count.Set(m_count);
    return S_OK;
  }

  // The answer's header (with the session echo), then the page; a failure
  // keeps no partial page and no cursor.
  HRESULT OnResponse(const Response& answer) override {
    HRESULT hr = ValidateResponseHeader(&answer, this->GetCore(), this->GetCore(), true);
    if (FAILED(hr)) return hr;
    CQKPtr<IObjectList> page;
    hr = BuildPage(answer, &page);
    if (FAILED(hr)) return hr;
    m_result = page;
    m_next = answer.Next.Get();
    return S_OK;
  }

  // The answer's entries as a new list.
  virtual HRESULT BuildPage(const Response& answer, CQKPtr<IObjectList>* out) = 0;

 private:
  uint32_t m_start = 0xFFFFFFFFu;
  uint32_t m_count = 0;
  uint32_t m_next = 0xFFFFFFFFu;
  CQKPtr<IObjectList> m_result;
};
