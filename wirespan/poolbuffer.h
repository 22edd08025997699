// CPoolBuffer: one large block of a buffer manager's size class (IBuffer2).
#pragma once

#include <memory>

#include "wirespan/ibuffer2.h"
#include "wirespan/managedpart.h"

class CPoolBuffer : public IBuffer2, public CManagedPart {
 public:
  QK_CLASS(CPoolBuffer)
  QK_MANAGED_COUNT

  // A block meant to hold `blockSize` bytes; its bytes are taken at once
  // (a heap refusal leaves it empty, and it tries again when handed out).
  explicit CPoolBuffer(uint32_t blockSize);

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetData(uint8_t** data, uint32_t* size) override;
  HRESULT Allocate(uint32_t size) override;
  HRESULT CopyFrom(IBuffer2* src) override;
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT Reserved3(uint32_t, uint32_t) override { return S_OK; }

  HRESULT OnReuse() override;
  HRESULT OnRecycle() override { return S_OK; }
  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

 private:
  const uint32_t m_blockSize;
  uint32_t m_size = 0;
  std::unique_ptr<uint8_t[]> m_data;
};
