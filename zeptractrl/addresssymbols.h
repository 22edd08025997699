// The 32-symbol code of enciphered channel addresses.
//
// Symbol values: the capital letters A to Z without I and O are 0 to 23 in
// alphabetical order (A 0, H 7, J 8, N 12, P 13, Z 23); the digits 2 to 9 are
// 24 to 31. Every other byte carries no value and is skipped wherever it
// stands. Symbols are read in groups of eight: the k values of a group (the
// last may be short), first value most significant, give 5k bits at the top
// of a 40-bit number, of which floor(5k / 8) bytes are emitted, most
// significant first.
#pragma once

#include <cstdint>
#include <string>

// The value of one symbol byte, or -1 when it carries none.
int AddressSymbolValue(uint8_t symbol);

// Decodes `byteCount` symbol bytes into `out`. *decodedCount receives the
// number of bytes the symbols decode to, even when they do not fit; bytes
// past `capacity` are never written. False when they do not fit.
bool DecodeAddressSymbols(const uint8_t* symbols, uint32_t byteCount, uint8_t* out, uint32_t capacity,
                          uint32_t* decodedCount);

// The inverse: eight symbols for every five bytes, and for a last group of
// 1, 2, 3 or 4 bytes 2, 4, 5 or 7 symbols.
std::string EncodeAddressSymbols(const uint8_t* data, size_t size);
