#include "wirespan/message.h"

#include <cstring>
#include <utility>

#include "platform/win32/tick.h"
#include "wirespan/messageheader.h"
#include "wirespan/sequence.h"

using msghdr::Get;
using msghdr::Put;

CMessage::CMessage(CBufferAllocator& allocator) : m_allocator(allocator) { ResetHeader(); }

HRESULT CMessage::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMessage, IBufferBuilder, IManaged>(this, iid, out);
}

HRESULT CMessage::GetBufferBuilder(IBufferBuilder** out) {
  return QueryInterface(IBufferBuilder::Iid(), reinterpret_cast<void**>(out));
}

// ---- header fields

HRESULT CMessage::GetCode(uint16_t* code) {
  if (code == nullptr) return E_POINTER;
  *code = Get<uint16_t>(Raw(), MSGHDR_AT(code));
  return S_OK;
}

HRESULT CMessage::GetKind(int32_t* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = Get<uint8_t>(Raw(), MSGHDR_AT(kind));
  return S_OK;
}

bool CMessage::IsReply() { return Get<uint8_t>(Raw(), MSGHDR_AT(reply)) != 0; }

HRESULT CMessage::GetStatus(uint8_t* status) {
  if (status == nullptr) return E_POINTER;
  *status = Get<uint8_t>(Raw(), MSGHDR_AT(status));
  return S_OK;
}

HRESULT CMessage::GetSequence(uint32_t* sequence) {
  if (sequence == nullptr) return E_POINTER;
  *sequence = Get<uint32_t>(Raw(), MSGHDR_AT(sequence));
  return S_OK;
}

HRESULT CMessage::GetSendTick(uint32_t* tick) {
  if (tick == nullptr) return E_POINTER;
  *tick = Get<uint32_t>(Raw(), MSGHDR_AT(sendTick));
  return S_OK;
}

HRESULT CMessage::GetBodyLength(uint32_t* length) {
  if (length == nullptr) return E_POINTER;
  *length = msghdr::BodyLength(Raw());
  return S_OK;
}

HRESULT CMessage::SetVersion(uint16_t version, uint16_t minVersion) {
  Put<uint16_t>(Raw(), MSGHDR_AT(version), version);
  Put<uint16_t>(Raw(), MSGHDR_AT(minVersion), minVersion);
  return S_OK;
}

HRESULT CMessage::GetVersion(uint16_t* version, uint16_t* minVersion) {
  if (version != nullptr) *version = Get<uint16_t>(Raw(), MSGHDR_AT(version));
  if (minVersion != nullptr) *minVersion = Get<uint16_t>(Raw(), MSGHDR_AT(minVersion));
  return S_OK;
}

HRESULT CMessage::SetStatus(uint8_t status) {
  Put<uint8_t>(Raw(), MSGHDR_AT(status), status);
  return S_OK;
}

HRESULT CMessage::SetCode(uint16_t code) {
  Put<uint16_t>(Raw(), MSGHDR_AT(code), code);
  return S_OK;
}

HRESULT CMessage::SetKind(uint8_t kind) {
  Put<uint8_t>(Raw(), MSGHDR_AT(kind), kind);
  return S_OK;
}

HRESULT CMessage::SetReply(uint8_t flag) {
  Put<uint8_t>(Raw(), MSGHDR_AT(reply), flag);
  return S_OK;
}

HRESULT CMessage::Finalize() {
  if (m_total < MESSAGE_HEADER_SIZE) m_total = MESSAGE_HEADER_SIZE;
  uint8_t* raw = Raw();
  Put<uint32_t>(raw, MSGHDR_AT(bodyLength), m_total - MESSAGE_HEADER_SIZE);
  if (Get<uint8_t>(raw, MSGHDR_AT(reply)) == 0) {
    Put<uint32_t>(raw, MSGHDR_AT(sendTick), GetTickCount());
    Put<uint32_t>(raw, MSGHDR_AT(sequence), NextMessageSequence());
  }
  m_finalized = true;
  return S_OK;
}

HRESULT CMessage::ComputeChecksum() {
  uint8_t* raw = Raw();
  Put<uint32_t>(raw, MSGHDR_AT(checksum), msghdr::ExpectedChecksum(raw));
  m_checksummed = true;
  return S_OK;
}

uint8_t* CMessage::GetRawData() { return Raw(); }

uint32_t CMessage::GetTotalLength() { return m_total; }

// ---- life cycle

void CMessage::DropBlock() {
  m_block.Reset();
  m_blockData = nullptr;
  m_blockSize = 0;
  m_capacity = kOwnBodyCapacity;
}

HRESULT CMessage::Reset() {
  ReleaseBuffer();
  return ResetHeader();
}

HRESULT CMessage::ResetHeader() {
  // A block still attached is given back, not dropped on the floor: it
  // would otherwise never return to its size class.
  DropBlock();
  m_total = 0;
  m_finalized = m_checksummed = false;
  Put<uint16_t>(m_own, MSGHDR_AT(headerLength), static_cast<uint16_t>(MESSAGE_HEADER_SIZE));
  Put<uint8_t>(m_own, MSGHDR_AT(kind), MESSAGE_KIND_DATA);
  Put<uint8_t>(m_own, MSGHDR_AT(reply), 0);
  return S_OK;
}

HRESULT CMessage::ReleaseBuffer() {
  if (!m_block) return S_OK;
  DropBlock();
  // The bytes held lived in the block: without it nothing is held.
  m_total = 0;
  return S_OK;
}

// ---- receiving

HRESULT CMessage::GetReceiveWindow(uint8_t** window, uint32_t* length) {
  uint32_t want;
  if (m_total < MESSAGE_HEADER_SIZE) {
    want = MESSAGE_HEADER_SIZE - m_total;
  } else {
    const uint32_t body = msghdr::BodyLength(Raw());
    if (body > MESSAGE_MAX_BODY) return E_FAIL;
    const uint32_t end = MESSAGE_HEADER_SIZE + body;
    if (m_total > end) return E_UNEXPECTED;  // holds more than its header announces
    // The storage grows with the bytes that really arrive, never to the
    // announced size at once: a peer that announces a large body and sends
    // little of it pins little. A body that outgrows the own storage but
    // not the first block goes straight into that block after the header,
    // so it arrives in one receive and moves nowhere afterwards.
    const bool straightIntoBlock =
        m_total == MESSAGE_HEADER_SIZE && body > m_capacity && body <= kReceiveFirstBlock - MESSAGE_HEADER_SIZE;
    if (m_total < end && (m_total == MESSAGE_HEADER_SIZE + m_capacity || straightIntoBlock)) {
      const HRESULT hr = Reserve(NextReceiveCapacity(body));
      if (FAILED(hr)) return hr;
    }
    const uint32_t room = MESSAGE_HEADER_SIZE + m_capacity - m_total;
    want = end - m_total < room ? end - m_total : room;
  }
  if (window != nullptr) *window = Raw() + m_total;
  if (length != nullptr) *length = want;
  return S_OK;
}

uint32_t CMessage::NextReceiveCapacity(uint32_t body) const {
  // Out of the own storage, a body of up to kReceiveFirstBlock bytes moves
  // once, into the block that fits it; a larger one grows from there by at
  // least half as much again each time, so it arrives with a bounded number
  // of moves that copy about as many bytes as it holds (with the classes
  // doubling, each step is the next class).
  const uint64_t half = m_capacity / 2;
  uint64_t grown = uint64_t{m_capacity} + (half == 0 ? 1 : half);
  if (grown < kReceiveFirstBlock - MESSAGE_HEADER_SIZE) grown = kReceiveFirstBlock - MESSAGE_HEADER_SIZE;
  return grown >= body ? body : static_cast<uint32_t>(grown);
}

HRESULT CMessage::OnReceived(uint32_t n) {
  if (n == 0) return S_OK;
  if (m_total < MESSAGE_HEADER_SIZE) {
    if (n > MESSAGE_HEADER_SIZE - m_total) return E_INVALIDARG;  // more than the window
    if (m_total + n == MESSAGE_HEADER_SIZE) {
      const HRESULT hr = CheckReceivedHeader(Raw());
      if (FAILED(hr)) return hr;
    }
    m_total += n;
    return S_OK;
  }
  const uint32_t body = msghdr::BodyLength(Raw());
  if (body > MESSAGE_MAX_BODY) return E_FAIL;
  if (uint64_t{m_total} + n > uint64_t{MESSAGE_HEADER_SIZE} + body) return E_INVALIDARG;
  // No window was given for bytes beyond what the storage holds.
  if (uint64_t{m_total} + n > uint64_t{MESSAGE_HEADER_SIZE} + m_capacity) return E_UNEXPECTED;
  m_total += n;
  return S_OK;
}

bool CMessage::IsComplete() {
  return m_total >= MESSAGE_HEADER_SIZE &&
         uint64_t{m_total} == uint64_t{MESSAGE_HEADER_SIZE} + msghdr::BodyLength(Raw());
}

// ---- the body

const uint8_t* CMessage::GetData() { return Raw() + MESSAGE_HEADER_SIZE; }

uint32_t CMessage::GetSize() { return BodyHeld(); }

HRESULT CMessage::Reserve(uint32_t bodySize) {
  if (bodySize <= m_capacity) return S_OK;
  if (bodySize > MESSAGE_MAX_BODY) return E_FAIL;  // checked before any addition
  CQKPtr<IBuffer2> block;
  const HRESULT hr = m_allocator.Allocate(MESSAGE_HEADER_SIZE + bodySize, block.Put());
  if (FAILED(hr)) return hr;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  block->GetData(&data, &size);
  // The header moves even before anything was appended (its fields may
  // have been set); beyond it only the bytes held mean anything.
  const uint32_t held = m_total < MESSAGE_HEADER_SIZE ? MESSAGE_HEADER_SIZE : m_total;
  std::memcpy(data, Raw(), held);
  m_block = std::move(block);  // the old block goes back to its class
  m_blockData = data;
  m_blockSize = size;
  m_capacity = size - MESSAGE_HEADER_SIZE;
  return S_OK;
}

uint8_t* CMessage::Append(const void* data, uint32_t size) {
  const uint64_t body = uint64_t{BodyHeld()} + size;
  if (body > MESSAGE_MAX_BODY) return nullptr;
  if (FAILED(Reserve(static_cast<uint32_t>(body)))) return nullptr;
  if (m_total < MESSAGE_HEADER_SIZE) m_total = MESSAGE_HEADER_SIZE;
  uint8_t* at = Raw() + m_total;
  if (size != 0) {
    if (data != nullptr)
      std::memmove(at, data, size);
    else
      std::memset(at, 0, size);
  }
  m_total += size;
  return at;
}

uint8_t* CMessage::Write(uint32_t offset, const void* data, uint32_t size) {
  if (uint64_t{offset} + size > BodyHeld()) return nullptr;
  uint8_t* at = Raw() + MESSAGE_HEADER_SIZE + offset;
  if (data != nullptr && size != 0) std::memmove(at, data, size);
  return at;
}

HRESULT CMessage::Truncate(uint32_t size) {
  if (size > BodyHeld()) return E_FAIL;
  if (m_total >= MESSAGE_HEADER_SIZE) m_total = MESSAGE_HEADER_SIZE + size;
  return S_OK;
}
