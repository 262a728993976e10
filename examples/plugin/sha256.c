/* SHA-256 (FIPS 180-4) in C89, one call over a whole message. */
#include "sha256.h"

#include <string.h>

typedef unsigned long Word; /* at least 32 bits; every value is kept to 32 */

#define MASK32(x) ((x) & 0xFFFFFFFFUL)
/* x must already fit in 32 bits: where long has 64, a higher set bit would be shifted down into
   the result. The mask drops what the left shift pushes past bit 31. */
#define ROTR(x, n) MASK32(((x) >> (n)) | ((x) << (32 - (n))))

static const Word kRound[64] = {
    0x428a2f98UL, 0x71374491UL, 0xb5c0fbcfUL, 0xe9b5dba5UL, 0x3956c25bUL, 0x59f111f1UL, 0x923f82a4UL, 0xab1c5ed5UL,
    0xd807aa98UL, 0x12835b01UL, 0x243185beUL, 0x550c7dc3UL, 0x72be5d74UL, 0x80deb1feUL, 0x9bdc06a7UL, 0xc19bf174UL,
    0xe49b69c1UL, 0xefbe4786UL, 0x0fc19dc6UL, 0x240ca1ccUL, 0x2de92c6fUL, 0x4a7484aaUL, 0x5cb0a9dcUL, 0x76f988daUL,
    0x983e5152UL, 0xa831c66dUL, 0xb00327c8UL, 0xbf597fc7UL, 0xc6e00bf3UL, 0xd5a79147UL, 0x06ca6351UL, 0x14292967UL,
    0x27b70a85UL, 0x2e1b2138UL, 0x4d2c6dfcUL, 0x53380d13UL, 0x650a7354UL, 0x766a0abbUL, 0x81c2c92eUL, 0x92722c85UL,
    0xa2bfe8a1UL, 0xa81a664bUL, 0xc24b8b70UL, 0xc76c51a3UL, 0xd192e819UL, 0xd6990624UL, 0xf40e3585UL, 0x106aa070UL,
    0x19a4c116UL, 0x1e376c08UL, 0x2748774cUL, 0x34b0bcb5UL, 0x391c0cb3UL, 0x4ed8aa4aUL, 0x5b9cca4fUL, 0x682e6ff3UL,
    0x748f82eeUL, 0x78a5636fUL, 0x84c87814UL, 0x8cc70208UL, 0x90befffaUL, 0xa4506cebUL, 0xbef9a3f7UL, 0xc67178f2UL};

/* Mixes the 64 bytes at p into state, which carries the hash to the next block, so blocks must
   come in message order. */
static void Block(Word state[8], const unsigned char *p) {
  Word w[64], a, b, c, d, e, f, g, h, t1, t2;
  int i;
  for (i = 0; i < 16; ++i)
    w[i] = ((Word)p[4 * i] << 24) | ((Word)p[4 * i + 1] << 16) | ((Word)p[4 * i + 2] << 8) | (Word)p[4 * i + 3];
  for (i = 16; i < 64; ++i) {
    Word s0 = ROTR(w[i - 15], 7) ^ ROTR(w[i - 15], 18) ^ (w[i - 15] >> 3);
    Word s1 = ROTR(w[i - 2], 17) ^ ROTR(w[i - 2], 19) ^ (w[i - 2] >> 10);
    /* Masking once after the sum gives the same result as wrapping at each addition. */
    w[i] = MASK32(w[i - 16] + s0 + w[i - 7] + s1);
  }
  a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6], h = state[7];
  for (i = 0; i < 64; ++i) {
    t1 = MASK32(h + (ROTR(e, 6) ^ ROTR(e, 11) ^ ROTR(e, 25)) + ((e & f) ^ (MASK32(~e) & g)) + kRound[i] + w[i]);
    t2 = MASK32((ROTR(a, 2) ^ ROTR(a, 13) ^ ROTR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c)));
    /* The order matters: each variable is copied before it is overwritten, so e takes the old d
       and b the old a. */
    h = g, g = f, f = e, e = MASK32(d + t1), d = c, c = b, b = a, a = MASK32(t1 + t2);
  }
  state[0] = MASK32(state[0] + a), state[1] = MASK32(state[1] + b), state[2] = MASK32(state[2] + c);
  state[3] = MASK32(state[3] + d), state[4] = MASK32(state[4] + e), state[5] = MASK32(state[5] + f);
  state[6] = MASK32(state[6] + g), state[7] = MASK32(state[7] + h);
}

void Sha256Hex(const unsigned char *data, size_t length, char hex[65]) {
  static const char kDigits[] = "0123456789abcdef";
  Word state[8] = {0x6a09e667UL, 0xbb67ae85UL, 0x3c6ef372UL, 0xa54ff53aUL,
                   0x510e527fUL, 0x9b05688cUL, 0x1f83d9abUL, 0x5be0cd19UL};
  unsigned char tail[128];
  size_t whole = length - length % 64, rest = length % 64, tailSize, i;
  /* Splits length * 8 into two 32-bit halves; length >> 29 recovers the top bits that the shift by
     3 pushes out. */
  unsigned long bitsHigh = (unsigned long)(length >> 29 >> 0), bitsLow = MASK32((unsigned long)length << 3);
  for (i = 0; i < whole; i += 64) Block(state, data + i);
  memset(tail, 0, sizeof tail);
  memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  /* The 0x80 byte and the 8-byte length must follow the rest: 55 + 1 + 8 fills exactly 64 bytes,
     while a rest of 56 needs a second block. */
  tailSize = rest < 56 ? 64 : 128;
  bitsHigh = MASK32(bitsHigh);
  for (i = 0; i < 4; ++i) {
    /* Big-endian: for a 3-byte message bitsLow is 24, so tail[63] becomes 0x18 and the other seven
       bytes stay 0. */
    tail[tailSize - 8 + i] = (unsigned char)(bitsHigh >> (24 - 8 * i));
    tail[tailSize - 4 + i] = (unsigned char)(bitsLow >> (24 - 8 * i));
  }
  Block(state, tail);
  if (tailSize == 128) Block(state, tail + 64);
  for (i = 0; i < 32; ++i) {
    /* Takes each word's bytes from the top end down: i = 5 reads state[1] >> 16, its second byte. */
    unsigned int byte = (unsigned int)((state[i / 4] >> (24 - 8 * (i % 4))) & 0xFF);
    hex[2 * i] = kDigits[byte >> 4];
    hex[2 * i + 1] = kDigits[byte & 15];
  }
  hex[64] = '\0';
}
