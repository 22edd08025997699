/*
 * Gates CMessage::OnReceived: a header that fails here leaves m_total short of 28.
 */
#include "wirespan/messageheader.h"

HRESULT CheckReceivedHeader(const uint8_t* header) {
  using namespace msghdr;
  // Comes first, so a corrupt header gives E_FAIL whatever its other fields say.
  if (Get<uint32_t>(header, MSGHDR_AT(checksum)) != ExpectedChecksum(header)) return E_FAIL;
  if (Get<uint16_t>(header, MSGHDR_AT(headerLength)) != MESSAGE_HEADER_SIZE) return E_INVALIDARG;
  const uint8_t kind = Get<uint8_t>(header, MSGHDR_AT(kind));
  if (kind != MESSAGE_KIND_DATA && kind != MESSAGE_KIND_KEEPALIVE) return E_INVALIDARG;
  if (BodyLength(header) > MESSAGE_MAX_BODY) return E_INVALIDARG;
  return S_OK;
}
