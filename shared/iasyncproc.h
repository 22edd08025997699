// The asynchronous getters: one-shot information queries that a station or
// channel object hands to its caller. The caller starts one, polls its
// state and reads its result once the server's answer is in.
#pragma once

#include <cstdint>

#include "shared/iinformation.h"
#include "shared/istringdictionary.h"
#include "shared/qkunknown.h"

// IAsyncProcBase::GetState values (4 is not used).
constexpr uint32_t ASYNCPROC_IDLE = 0;      // stopped without a result, or failed
constexpr uint32_t ASYNCPROC_READY = 1;     // bound to its entity, not started
constexpr uint32_t ASYNCPROC_RUNNING = 2;   // request not yet sent or not yet answered
constexpr uint32_t ASYNCPROC_ANSWERED = 3;  // result available
constexpr uint32_t ASYNCPROC_FINISHED = 5;  // stopped after the answer; result still available

struct IAsyncProcBase : IQKUnknown {
  QK_INTERFACE(IAsyncProcBase)

  // Always E_NOINTERFACE.
  virtual HRESULT QueryObject(const QKIID& iid, void** out) = 0;
  virtual HRESULT GetState(uint32_t* out) = 0;
  // From state 1 only (E_UNEXPECTED otherwise): the query runs on the
  // kernel's tick.
  virtual HRESULT Start() = 0;
  // Ends the query; the result of an answered query stays readable.
  virtual HRESULT Stop() = 0;
  // Stop, then the getter's reset hook. A getter is never started twice.
  virtual HRESULT Reset() = 0;

 protected:
  ~IAsyncProcBase() = default;
};

// Slots named Unused* hold their place in the slot order and answer
// E_NOINTERFACE.

// Code 43: the channel's information.
struct IGetChannelInfo : IAsyncProcBase {
  QK_INTERFACE(IGetChannelInfo)

  virtual HRESULT Unused1() = 0;
  virtual HRESULT Unused2() = 0;
  // The result with a reference added; E_UNEXPECTED while there is none.
  virtual HRESULT GetResult(IChannelInformation** out) = 0;
  // A new getter bound to the same entity, in state 1.
  virtual HRESULT Clone(IGetChannelInfo** out) = 0;

 protected:
  ~IGetChannelInfo() = default;
};

// Code 46: the channel's current client count.
struct IGetChannelNowStatus : IAsyncProcBase {
  QK_INTERFACE(IGetChannelNowStatus)

  // The stored client count in every state (0 before the answer); S_OK.
  virtual HRESULT GetResult(uint32_t* out) = 0;

 protected:
  ~IGetChannelNowStatus() = default;
};

// Code 44: the channel's playbill, a list of IProgramItem.
struct IGetPlaybill : IAsyncProcBase {
  QK_INTERFACE(IGetPlaybill)

  virtual HRESULT Unused1() = 0;
  virtual HRESULT Unused2() = 0;
  virtual HRESULT GetResult(IObjectList** out) = 0;
  virtual HRESULT Clone(IGetPlaybill** out) = 0;

 protected:
  ~IGetPlaybill() = default;
};

// Code 101: the five product records of the universal information.
struct IGetUniversalInfo : IAsyncProcBase {
  QK_INTERFACE(IGetUniversalInfo)

  virtual HRESULT Unused1() = 0;
  virtual HRESULT Unused2() = 0;
  virtual HRESULT GetProduct1(IProductInfo** out) = 0;
  virtual HRESULT GetProduct2(IProductInfo** out) = 0;
  virtual HRESULT GetProduct3(IProductInfo** out) = 0;
  virtual HRESULT GetProduct4(IProductInfo** out) = 0;
  virtual HRESULT GetProduct5(IProductInfo** out) = 0;
  virtual HRESULT Clone(IGetUniversalInfo** out) = 0;

 protected:
  ~IGetUniversalInfo() = default;
};
