// Triple DES (three-key encrypt-decrypt-encrypt) in electronic-codebook mode.
//
// Shared by the kernel, which deciphers its tuning-parameter file, and the
// player control, which deciphers channel addresses. A 24-byte key gives
// K1 = bytes 0-7, K2 = bytes 8-15, K3 = bytes 16-23; the parity bit of each
// key byte is ignored. With K1 = K2 = K3 the result equals single DES.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// Both prepared schedules: encryption E(K1) D(K2) E(K3) and decryption
// D(K3) E(K2) D(K1), 48 round keys each (48-bit values).
struct TripleDesContext {
  uint64_t encrypt[48];
  uint64_t decrypt[48];
};

// Prepares both schedules from the three 8-byte keys. Always S_OK.
HRESULT TripleDesSetKeys(TripleDesContext* ctx, const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]);

// Deciphers `length` bytes block by block into `out`. Fails (writing nothing)
// when the length is not a multiple of 8 or *room is smaller than the length;
// otherwise sets *room to the length. A length of 0 succeeds. `in` and `out`
// may be the same buffer.
bool TripleDesDecryptEcb(const TripleDesContext* ctx, const uint8_t* in, uint32_t length, uint8_t* out,
                         uint32_t* room);

// The mirror of TripleDesDecryptEcb with the encryption schedule.
bool TripleDesEncryptEcb(const TripleDesContext* ctx, const uint8_t* in, uint32_t length, uint8_t* out,
                         uint32_t* room);
