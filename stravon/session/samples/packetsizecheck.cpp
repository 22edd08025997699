#include "stravon/session/samples/packetsizecheck.h"

#include "shared/ibuffer.h"
#include "shared/imediaheader.h"
#include "stravon/session/media/asfheaderprep.h"

uint32_t CPacketSizeCheck::PacketSizeOf(IMediaHeader* header) {
  if (header == nullptr) return 0;
  CQKPtr<IQKUnknown> data;
  if (FAILED(header->GetData(data.Put())) || !data) return 0;
  CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
  if (!bytes || bytes->GetData() == nullptr) return 0;
  uint32_t size = 0;
  if (GetAsfPacketSize(bytes->GetData(), bytes->GetSize(), &size) != S_OK) return 0;
  return size;
}

uint32_t CPacketSizeCheck::SizeOf(uint32_t headerId) {
  const auto known = m_sizes.find(headerId);
  if (known != m_sizes.end()) return known->second;
  uint32_t size = 0;
  CQKPtr<IMediaHeader> header;
  if (m_samples && SUCCEEDED(m_samples->GetHeader(headerId, header.Put()))) size = PacketSizeOf(header.Get());
  m_sizes.emplace(headerId, size);
  return size;
}

bool CPacketSizeCheck::Fits(uint32_t headerId, uint32_t size) {
  const uint32_t packetSize = SizeOf(headerId);
  return packetSize == 0 || size == packetSize;
}

bool CPacketSizeCheck::IsSound(uint32_t headerId, const uint8_t* data, uint32_t size) {
  auto known = m_layouts.find(headerId);
  if (known == m_layouts.end()) {
    wmf::AsfLayout layout;
    CQKPtr<IMediaHeader> header;
    CQKPtr<IQKUnknown> payload;
    if (m_samples && SUCCEEDED(m_samples->GetHeader(headerId, header.Put())) && header &&
        SUCCEEDED(header->GetData(payload.Put())) && payload) {
      CQKPtr<IBuffer> bytes = payload.Query<IBuffer>();
      if (!bytes || bytes->GetData() == nullptr || !wmf::ReadAsfLayout(bytes->GetData(), bytes->GetSize(), &layout))
        layout = wmf::AsfLayout{};
    }
    known = m_layouts.emplace(headerId, layout).first;
  }
  if (known->second.packetSize == 0) return true;
  return wmf::IsSoundAsfPacket(data, size, known->second);
}
