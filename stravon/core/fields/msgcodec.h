// Wire forms of the fixed-size member values: size in bytes, encode, decode.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/win32/types.h"
#include "shared/channelrecord.h"
#include "shared/endpoint.h"
#include "stravon/core/fields/wirebytes.h"

// The 20-byte block: five uint32 words.
using MsgBlock20 = std::array<uint32_t, 5>;

// Declared without a body, so using a type that has no specialization fails to compile. Encode and
// Decode check no bounds: the caller must provide kSize bytes at p.
template <class T>
struct MsgCodec;

template <>
struct MsgCodec<uint8_t> {
  static constexpr uint32_t kSize = 1;
  static void Encode(uint8_t* p, const uint8_t& v) { *p = v; }
  static void Decode(const uint8_t* p, uint8_t* v) { *v = *p; }
};

template <>
struct MsgCodec<uint32_t> {
  static constexpr uint32_t kSize = 4;
  // 0x01020304 travels as 04 03 02 01, whatever the host's byte order.
  static void Encode(uint8_t* p, const uint32_t& v) { msgwire::PutLE32(p, v); }
  static void Decode(const uint8_t* p, uint32_t* v) { *v = msgwire::GetLE32(p); }
};

template <>
struct MsgCodec<uint64_t> {
  static constexpr uint32_t kSize = 8;
  static void Encode(uint8_t* p, const uint64_t& v) { msgwire::PutLE64(p, v); }
  static void Decode(const uint8_t* p, uint64_t* v) { *v = msgwire::GetLE64(p); }
};

// A GUID travels as its 16 stored bytes.
template <>
struct MsgCodec<GUID> {
  static constexpr uint32_t kSize = 16;
  static void Encode(uint8_t* p, const GUID& v) { std::memcpy(p, &v, kSize); }
  static void Decode(const uint8_t* p, GUID* v) { std::memcpy(v, p, kSize); }
};

template <>
struct MsgCodec<MsgBlock20> {
  static constexpr uint32_t kSize = 20;
  static void Encode(uint8_t* p, const MsgBlock20& v) {
    // Word i sits at offset 4 * i, so the fifth one fills bytes 16 to 19.
    for (size_t i = 0; i < v.size(); ++i) msgwire::PutLE32(p + 4 * i, v[i]);
  }
  static void Decode(const uint8_t* p, MsgBlock20* v) {
    for (size_t i = 0; i < v->size(); ++i) (*v)[i] = msgwire::GetLE32(p + 4 * i);
  }
};

template <>
struct MsgCodec<ChannelRecord> {
  static constexpr uint32_t kSize = 57;
  // The record is copied as it lies in memory, so its first 57 bytes must already have the wire
  // layout; moving or padding its members changes the wire form.
  static void Encode(uint8_t* p, const ChannelRecord& v) { std::memcpy(p, &v, kSize); }
  static void Decode(const uint8_t* p, ChannelRecord* v) { std::memcpy(v, p, kSize); }
};

// Mode, address (host order) and port, each little-endian: the address
// 10.0.0.1 travels as 01 00 00 0A.
template <>
struct MsgCodec<ModeEndPoint> {
  static constexpr uint32_t kSize = 10;
  static void Encode(uint8_t* p, const ModeEndPoint& v) {
    // Written member by member at offsets 0, 4 and 8, so padding in the struct stays off the wire:
    // 4 + 4 + 2 gives 10 bytes.
    msgwire::PutLE32(p, v.mode);
    msgwire::PutLE32(p + 4, v.address);
    msgwire::PutLE16(p + 8, v.port);
  }
  static void Decode(const uint8_t* p, ModeEndPoint* v) {
    v->mode = msgwire::GetLE32(p);
    v->address = msgwire::GetLE32(p + 4);
    v->port = msgwire::GetLE16(p + 8);
  }
};
