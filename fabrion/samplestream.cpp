// CSampleStream: configuration, Start and Stop.
#include "fabrion/samplestream.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/pooled.h"

HRESULT CSampleStream::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISampleStream, ITimePiece>(this, iid, out);
}

HRESULT CSampleStream::SetSuperSupplyFlag(uint8_t flag) {
  m_superSupply = flag;
  return S_OK;
}

HRESULT CSampleStream::SetCarryPackageFlag(uint8_t flag) {
  m_carryPackage = flag;
  return S_OK;
}

HRESULT CSampleStream::SetSampleSink(ISampleSink* sink) {
  CQKPtr<ISampleSink> old(sink);
  old.Swap(m_sink);
  return S_OK;  // the old sink is released on the way out
}

HRESULT CSampleStream::SetSampleManager(ISampleManager* source) {
  CQKPtr<ISampleManager> old(source);
  old.Swap(m_source);
  return S_OK;
}

HRESULT CSampleStream::SetChannelRecord(const ChannelRecord* record) {
  if (record == nullptr) return E_INVALIDARG;
  m_record = *record;
  return S_OK;
}

HRESULT CSampleStream::Start(const StreamStartBlock* block) {
  if (block == nullptr) return E_INVALIDARG;
  const CQKPtr<ISampleManager> source = m_source;
  if (!source) return E_UNEXPECTED;
  uint32_t size = 0, blockSize = 0;
  if (FAILED(source->GetWindow(&size, &blockSize)) || size == 0 || blockSize == 0) return E_UNEXPECTED;

  m_block = *block;
  if (m_carryPackage != 0) {
    // 8 % of the window in whole blocks, capped by the buffer limit. In 64
    // bits: a window near 2^32 must not wrap to a small target.
    const uint64_t blocks = static_cast<uint64_t>(size) * 8 / 100 / blockSize;
    m_bufferTarget = static_cast<uint32_t>(std::min<uint64_t>(m_block.bufferLimit, blocks * blockSize));
  }
  m_nextSequence = m_block.firstSequence;
  // A start id inside a block: the source's window begins at the next
  // block, and the ids before it are none of this play's to hold, so the
  // stream begins there and does not count them as missed.
  IdRange window{kNone, 0};
  if (m_nextSequence != kNone && SUCCEEDED(source->GetRange(&window)) && window.first != kNone &&
      window.first > m_nextSequence && window.first - m_nextSequence < blockSize)
    m_nextSequence = window.first;
  m_waitId = kNone;
  m_passedOver.clear();
  m_idSpaceEnded = false;
  m_startTime = timeGetTime() + m_block.startDelayMs;
  m_baseTimeStamp = m_block.baseTimeStamp;
  m_running = true;
  const uint32_t generation = ++m_generation;

  const CQKPtr<ISampleSink> sink = m_sink;
  if (sink) sink->OnStart(m_block.firstSequence, m_block.bufferLimit, m_block.startDelayMs);
  // A sink that stopped or restarted the stream from OnStart has had its say.
  if (m_generation != generation) return S_OK;
  m_threadBody->AddTimePiece(this, TIMEPIECE_EVERY_TICK);
  return S_OK;
}

HRESULT CSampleStream::Stop() {
  m_running = false;
  ++m_generation;
  m_threadBody->RemoveTimePiece(this);
  const CQKPtr<ISampleSink> sink = m_sink;
  const uint32_t next = m_nextSequence;
  if (sink) {
    sink->OnStop(0);
    sink->OnStopAt(next);
  }
  return S_OK;
}

HRESULT CSampleStream::GetStartTime(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_startTime;
  return S_OK;
}

HRESULT CSampleStream::GetMissPackageCount(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_missed;
  return S_OK;
}

HRESULT CreateSampleStream(IThreadBody* threadBody, ISampleStream** out) {
  if (threadBody == nullptr || out == nullptr) return E_INVALIDARG;
  return CreatePooledAndQuery<CSampleStream>(ISampleStream::Iid(), reinterpret_cast<void**>(out), threadBody);
}
