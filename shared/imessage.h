// The transport's message: the 28-byte header that frames every message the
// system exchanges over its own connections, and IMessage, through which the
// connection layer and every client build, stamp and read messages. The body
// is written and read through the message's IBufferBuilder view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/headerchecksum.h"
#include "shared/ibuffer.h"

// Wire layout, little-endian, no padding. The fields sit at their natural
// alignment, so the struct is the wire image on a little-endian host.
struct MESSAGE_HEADER {
  uint16_t headerLength;  // always 28
  uint16_t version;       // sender's protocol version
  uint16_t minVersion;    // lowest version the sender accepts
  uint16_t code;          // data: the client's code; control: the control code; keep-alive: 1
  uint8_t kind;           // MESSAGE_KIND_*
  uint8_t reply;          // 0 request, 1 reply
  uint8_t status;         // MESSAGE_STATUS_*
  uint8_t reserved;       // carried along in copies
  uint32_t sequence;      // request number; a reply carries its request's
  uint32_t sendTick;      // tick when the request was finalized; a reply carries its request's
  uint32_t bodyLength;    // bytes after the header
  uint32_t checksum;      // ComputeHeaderChecksum over bytes 0-23 with kMessageHeaderChecksumSeed
};
static_assert(sizeof(MESSAGE_HEADER) == 28, "the message header is 28 bytes");
static_assert(offsetof(MESSAGE_HEADER, kind) == 8 && offsetof(MESSAGE_HEADER, sequence) == 12 &&
                  offsetof(MESSAGE_HEADER, bodyLength) == 20 && offsetof(MESSAGE_HEADER, checksum) == 24,
              "message header offsets");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the message header is read in place: a little-endian host is assumed"
#endif

constexpr uint32_t MESSAGE_HEADER_SIZE = 28;
// The checksum covers the header bytes before the checksum field.
constexpr uint32_t MESSAGE_CHECKED_SIZE = 24;
// A whole message (header and body) is at most this many bytes.
constexpr uint32_t MESSAGE_MAX_SIZE = 1048576;
constexpr uint32_t MESSAGE_MAX_BODY = MESSAGE_MAX_SIZE - MESSAGE_HEADER_SIZE;

constexpr uint8_t MESSAGE_KIND_DATA = 0;
constexpr uint8_t MESSAGE_KIND_CONTROL = 1;  // made inside the process only, never received
constexpr uint8_t MESSAGE_KIND_KEEPALIVE = 2;

constexpr uint8_t MESSAGE_STATUS_OK = 0;
constexpr uint8_t MESSAGE_STATUS_VERSION_REFUSED = 1;
constexpr uint8_t MESSAGE_STATUS_NOT_HANDLED = 2;

struct IMessage : IQKUnknown {
  QK_INTERFACE(IMessage)

  // The body view (the same object's IBufferBuilder), one reference added.
  virtual HRESULT GetBufferBuilder(IBufferBuilder** out) = 0;
  virtual HRESULT GetCode(uint16_t* code) = 0;
  // The kind byte, zero-extended.
  virtual HRESULT GetKind(int32_t* kind) = 0;
  virtual bool IsReply() = 0;
  virtual HRESULT GetStatus(uint8_t* status) = 0;
  virtual HRESULT GetSequence(uint32_t* sequence) = 0;
  virtual HRESULT GetSendTick(uint32_t* tick) = 0;
  // The header field, not the bytes held.
  virtual HRESULT GetBodyLength(uint32_t* length) = 0;
  virtual HRESULT SetVersion(uint16_t version, uint16_t minVersion) = 0;
  // Either output may be omitted.
  virtual HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) = 0;
  virtual HRESULT SetStatus(uint8_t status) = 0;
  virtual HRESULT SetCode(uint16_t code) = 0;
  virtual HRESULT SetKind(uint8_t kind) = 0;
  virtual HRESULT SetReply(uint8_t flag) = 0;
  // Body length from the bytes held; a request also gets the current tick and
  // the next process-wide sequence, a reply keeps its request's.
  virtual HRESULT Finalize() = 0;
  // Stamps the header checksum.
  virtual HRESULT ComputeChecksum() = 0;
  // The first message byte (the header); GetTotalLength bytes are held.
  virtual uint8_t* GetRawData() = 0;
  virtual uint32_t GetTotalLength() = 0;
  // ReleaseBuffer, then ResetHeader.
  virtual HRESULT Reset() = 0;
  // Where the next received bytes go and how many are still wanted; either
  // output may be omitted. A failure means the message cannot be received.
  virtual HRESULT GetReceiveWindow(uint8_t** window, uint32_t* length) = 0;
  // Accounts `n` bytes received into the window. When they complete the
  // header, the header is judged first: a failure counts nothing.
  virtual HRESULT OnReceived(uint32_t n) = 0;
  // The header and the whole body it announces are held.
  virtual bool IsComplete() = 0;
  // Empty again: nothing held, no block, flags clear, header length 28, kind
  // 0, request.
  virtual HRESULT ResetHeader() = 0;
  // Gives the large block back (the message is emptied when it had one).
  virtual HRESULT ReleaseBuffer() = 0;
  // Reserved; does nothing.
  virtual HRESULT Reserved(uint32_t a, uint32_t b) = 0;

 protected:
  ~IMessage() = default;
};
