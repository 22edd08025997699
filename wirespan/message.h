// CMessage: one transport message, the 28-byte header and its body, with the
// body's IBufferBuilder view. Up to 256 bytes live in the message's own
// storage; a larger message moves into a block of the size-class allocator.
// A message being received grows its storage as its body arrives, never to
// the announced size at once: it holds at most kReceiveFirstBlock bytes or
// about twice the bytes received, whichever is more (a body of up to
// kReceiveFirstBlock bytes takes its block as soon as its header is in).
#pragma once

#include "shared/imessage.h"
#include "shared/qkptr.h"
#include "wirespan/bufferallocator.h"
#include "wirespan/managedpart.h"

class CMessage : public IMessage, public IBufferBuilder, public CManagedPart {
 public:
  QK_CLASS(CMessage)
  QK_MANAGED_COUNT

  static constexpr uint32_t kOwnStorage = 256;
  static constexpr uint32_t kOwnBodyCapacity = kOwnStorage - MESSAGE_HEADER_SIZE;
  // The most a received message takes when its body outgrows the own
  // storage, before more of it has arrived.
  static constexpr uint32_t kReceiveFirstBlock = 10240;

  explicit CMessage(CBufferAllocator& allocator = CBufferAllocator::Instance());

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IMessage
  HRESULT GetBufferBuilder(IBufferBuilder** out) override;
  HRESULT GetCode(uint16_t* code) override;
  HRESULT GetKind(int32_t* kind) override;
  bool IsReply() override;
  HRESULT GetStatus(uint8_t* status) override;
  HRESULT GetSequence(uint32_t* sequence) override;
  HRESULT GetSendTick(uint32_t* tick) override;
  HRESULT GetBodyLength(uint32_t* length) override;
  HRESULT SetVersion(uint16_t version, uint16_t minVersion) override;
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT SetStatus(uint8_t status) override;
  HRESULT SetCode(uint16_t code) override;
  HRESULT SetKind(uint8_t kind) override;
  HRESULT SetReply(uint8_t flag) override;
  HRESULT Finalize() override;
  HRESULT ComputeChecksum() override;
  uint8_t* GetRawData() override;
  uint32_t GetTotalLength() override;
  HRESULT Reset() override;
  HRESULT GetReceiveWindow(uint8_t** window, uint32_t* length) override;
  HRESULT OnReceived(uint32_t n) override;
  bool IsComplete() override;
  HRESULT ResetHeader() override;
  HRESULT ReleaseBuffer() override;
  HRESULT Reserved(uint32_t, uint32_t) override { return S_OK; }

  // IBufferBuilder: the body
  const uint8_t* GetData() override;
  uint32_t GetSize() override;
  uint8_t* Append(const void* data, uint32_t size) override;
  uint8_t* Write(uint32_t offset, const void* data, uint32_t size) override;
  HRESULT Truncate(uint32_t size) override;
  // Makes room for a body of `bodySize` bytes; E_FAIL (nothing changed) when
  // the whole message would exceed MESSAGE_MAX_SIZE or no block can be had.
  HRESULT Reserve(uint32_t bodySize) override;

  // IManaged hooks
  HRESULT OnReuse() override { return ResetHeader(); }
  HRESULT OnRecycle() override { return ReleaseBuffer(); }
  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

  bool IsFinalized() const { return m_finalized; }
  bool IsChecksummed() const { return m_checksummed; }
  uint32_t GetBodyCapacity() const { return m_capacity; }
  // The attached block's size, 0 while the own storage is used.
  uint32_t GetBlockSize() const { return m_block ? m_blockSize : 0; }

 private:
  uint8_t* Raw() { return m_block ? m_blockData : m_own; }
  uint32_t BodyHeld() const { return m_total < MESSAGE_HEADER_SIZE ? 0 : m_total - MESSAGE_HEADER_SIZE; }
  void DropBlock();
  // The body capacity to ask for when a received body has filled the storage.
  uint32_t NextReceiveCapacity(uint32_t body) const;

  CBufferAllocator& m_allocator;
  uint8_t m_own[kOwnStorage] = {};
  uint32_t m_total = 0;  // header and body held; while receiving, the bytes received so far
  uint32_t m_capacity = kOwnBodyCapacity;
  CQKPtr<IBuffer2> m_block;
  uint8_t* m_blockData = nullptr;
  uint32_t m_blockSize = 0;
  bool m_finalized = false;
  bool m_checksummed = false;
};
