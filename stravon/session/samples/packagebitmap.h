// The package bitmap and its run-length code.
//
// A bitmap of `count` package ids from `first` has (count + 7) / 8 bytes; bit
// k of byte j (k = 0 the least significant) stands for id first + 8 * j + k,
// 1 meaning held. It travels run-length coded when that is shorter.
//
// The code: ten escape bytes (00 0F 33 3C 55 AA C3 CC F0 FF). Any other byte
// is copied. An escape byte e is written with one count byte n, the number
// of bytes right after it that equal e (at most 255), which are consumed
// with it. On decoding, an escape byte that is the last input byte stands
// once. Example: 00 00 00 00 01 FF codes as 00 03 01 FF 00.
//
// Sizes are counted in 64 bits and handed out saturated at 0xFFFFFFFF, so no
// input length can make them wrap.
#pragma once

#include <cstdint>

bool IsRunEscapeByte(uint8_t byte);

// The coded size of `length` plain bytes.
uint32_t GetEncodedBitmapSize(const uint8_t* bytes, uint32_t length);
// False, nothing written, when *capacity is below the coded size (or an
// argument is missing); else the coded bytes into out and their count into
// *capacity.
bool EncodePackageBitmap(const uint8_t* bytes, uint32_t length, uint8_t* out, uint32_t* capacity);

// The decoded size of `length` coded bytes; 0 for empty input.
uint32_t GetDecodedBitmapSize(const uint8_t* bytes, uint32_t length);
// False when *capacity is below the decoded size (or an argument is
// missing); else the decoded bytes into out and their count into *capacity.
bool DecodePackageBitmap(const uint8_t* bytes, uint32_t length, uint8_t* out, uint32_t* capacity);
