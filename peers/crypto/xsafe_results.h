// Results of the reference crypto library's five functions. The engine looks at none of them; they are
// for tests and for other callers. On every failure an output text is left empty (when its buffer has
// room for the NUL) and an output count is set to 0.
#ifndef NVX_PEERS_CRYPTO_XSAFE_RESULTS_H
#define NVX_PEERS_CRYPTO_XSAFE_RESULTS_H

#define XSAFE_OK 0
#define XSAFE_BAD_ARGUMENT (-1) /* a null pointer, a negative length or size */
#define XSAFE_TOO_SMALL (-2)    /* the result does not fit the output: nothing is cut */
#define XSAFE_MALFORMED (-3)    /* the input is not canonical base64, or not a ciphertext of this key */
#define XSAFE_FAILED (-4)       /* the platform's random source or cipher failed */

/* The range of xGenRandom: 0 to XSAFE_RANDOM_LIMIT - 1, so that its decimal text has at most 8 digits. */
#define XSAFE_RANDOM_LIMIT 100000000

/* xDecryptData's input: a random IV of this many bytes, then the AES-256-CBC ciphertext. */
#define XSAFE_IV_SIZE 16
/* The largest input xDecryptData accepts. */
#define XSAFE_MAX_CIPHERTEXT 65536

#endif  // NVX_PEERS_CRYPTO_XSAFE_RESULTS_H
