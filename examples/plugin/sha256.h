/* SHA-256 (FIPS 180-4) in C89, for the example plug-in's password verifier. */
#ifndef EXAMPLE_SHA256_H
#define EXAMPLE_SHA256_H

#include <stddef.h>

/* Writes the 64 lowercase hex digits of SHA-256(data) and a NUL into hex (65 bytes). */
void Sha256Hex(const unsigned char *data, size_t length, char hex[65]);

#endif /* EXAMPLE_SHA256_H */
