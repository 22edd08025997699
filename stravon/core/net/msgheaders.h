// The request and response headers that begin every kernel message body.
//
// A message class derives from one of them and declares its own members
// after; the header members are constructed first and so come first on the
// wire, inside the message's outer record:
//
//   struct CChannelRequest : CMsgRequestHeader {
//     CMsgFieldWString ChannelId{this};
//   };
#pragma once

#include <array>
#include <cstdint>

#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"

// The permission data's four uint32 values, 16 bytes little-endian.
using MsgPermissionValues = std::array<uint32_t, 4>;

template <>
struct MsgCodec<MsgPermissionValues> {
  static constexpr uint32_t kSize = 16;
  static void Encode(uint8_t* p, const MsgPermissionValues& v) {
    for (size_t i = 0; i < v.size(); ++i) msgwire::PutLE32(p + 4 * i, v[i]);
  }
  static void Decode(const uint8_t* p, MsgPermissionValues* v) {
    for (size_t i = 0; i < v->size(); ++i) (*v)[i] = msgwire::GetLE32(p + 4 * i);
  }
};

// An empty nested record: written as 04 00 00 00; whatever a sender puts
// inside is skipped on reading.
struct CMsgExtensionRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
};

// The entity's credentials: four uint32 values and a byte string.
struct CMsgPermissionRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldFixed<MsgPermissionValues> PermissionValue{this};
  CMsgFieldString PermissionData{this};
};

class CMsgRequestHeader : public CMsgRecord {
 public:
  CMsgExtensionRecord Extension{this};
  CMsgFieldWString PermissionName{this};
  CMsgFieldGuid RequesterId{this};
  CMsgFieldWString SessionText{this};
  CMsgFieldUInt32 SessionNumber{this};
  CMsgPermissionRecord Permission{this};

  void SetSessionText(const wchar_t* text) { SessionText.SetText(text); }
};

class CMsgResponseHeader : public CMsgRecord {
 public:
  static constexpr uint32_t kNoResult = 0xFFFFFFFFu;

  CMsgExtensionRecord Extension{this};
  CMsgFieldWString PermissionName{this};
  CMsgFieldGuid RequesterId{this};
  CMsgFieldUInt32 Result{this, kNoResult};
  CMsgFieldWString SessionText{this};
  CMsgFieldUInt32 SessionNumber{this};

  const wchar_t* GetPermissionName() const { return PermissionName.GetText(); }
};
