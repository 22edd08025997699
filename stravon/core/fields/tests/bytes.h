// Test helpers: a record written to a CBuffer, and byte strings from hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/buffer.h"
#include "stravon/core/fields/msgrecord.h"

namespace msgtest {

using Bytes = std::vector<uint8_t>;

// "04 00 00 00" -> {4, 0, 0, 0}; spaces are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int half = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<uint8_t>(half * 16 + v));
      half = -1;
    }
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Writes the record into a fresh CBuffer; `ok` tells whether the write worked.
inline Bytes Written(const CMsgRecord& rec, bool* ok = nullptr) {
  CQKPtr<IBufferBuilder> builder;
  EXPECT_EQ(MakeBufferBuilder(builder.Put()), S_OK);
  const bool written = rec.WriteTo(builder.Get());
  if (ok) *ok = written;
  return Bytes(builder->GetData(), builder->GetData() + builder->GetSize());
}

inline bool ReadBytes(CMsgRecord& rec, const Bytes& bytes) {
  return rec.ReadFrom(bytes.data(), bytes.data() + bytes.size());
}

}  // namespace msgtest
