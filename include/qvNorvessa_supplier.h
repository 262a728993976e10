/*
 * qvNorvessa_supplier: the supplier plug-in SDK (valid C89 and C++). The engine includes this header
 * to bind a plug-in, and a plug-in includes it so that its definitions must match.
 *
 * Files. The supplier with application id A (Norvessa.ini, [SafeSupplier]) installs its plug-in as
 *     NVXdll/A/NVX_A.dll   (Win32; loaded with LOAD_WITH_ALTERED_SEARCH_PATH, so the DLLs it needs are
 *                           found in NVXdll/A first)
 *     NVXdll/A/NVX_A.so    (Linux; dlopen RTLD_NOW | RTLD_LOCAL: give it RUNPATH $ORIGIN for its own
 *                           libraries)
 * beside the host executable; InitializeSession receives the folder NVXdll/A (no trailing separator).
 *
 * Entry points. The plug-in exports the eleven functions below under these plain names on every
 * platform. On 32-bit Windows they are __stdcall (NVX_CALL) and must still be exported undecorated
 * ("InitializeSession", not "_InitializeSession@16"). Two routes:
 *   - define NVX_SUPPLIER_BUILD before including this header: it then has the linker export the eleven
 *     plain names (NVX_SUPPLIER_EXPORT below; GCC, Clang and MSVC), and on ELF marks them visible;
 *   - or link with a .def file whose EXPORTS list the eleven names: MSVC takes the plain names, MinGW
 *     needs each written "InitializeSession = InitializeSession@16" (the @N of each function is given
 *     with its declaration below).
 *
 * Contract. Texts are NUL-terminated GBK; a length is a byte count without the NUL; no argument is
 * ever null. Every output buffer comes with its size (cleared by the engine before the call): write at
 * most size - 1 bytes and a NUL. The engine reads only within the buffer (it makes its last byte NUL),
 * so a longer text reaches it cut; a signature, envelope or certificate text that does not fit fails
 * the engine's step; where the size is passed by pointer, a value of the buffer's size or more left
 * there also tells the engine that the text did not fit. A yes/no result is true when its low byte
 * is not 0 (CheckServiceCertValid: when its int is greater than 0). On failure write the reason into
 * the error or message buffer: the engine shows it after its own prefix. E below is the engine's
 * 512-byte error buffer.
 *
 * The engine calls, on the host's thread, one call at a time:
 *   activation (the first certificate login with a policy of this supplier): GetSupplierInfo, then it
 *     looks up all ten entry points but ChangePassword (every one is required: a missing one fails the
 *     load), then InitializeSession(folder, certificate password). The session then stays open across
 *     logins until NVX_ExitInstance or a login with another supplier, which call ClearSession and
 *     unload the plug-in;
 *   the password change (NVX_ChangeSEpassword, plug-in not active): a separate load that requires
 *     InitializeSession, ClearSession and ChangePassword, then InitializeSession(folder, current) and,
 *     only if it answered true, ChangePassword and ClearSession; then unload.
 */
#ifndef QVNORVESSA_SUPPLIER_H
#define QVNORVESSA_SUPPLIER_H

#include "qvNorvessa.h" /* NVX_CALL */

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in's file and folder names, for the supplier with application id A. */
#define NVX_SUPPLIER_FOLDER "NVXdll"       /* beside the host executable */
#define NVX_SUPPLIER_FILE_PREFIX "NVX_"    /* NVXdll/A/NVX_A + suffix */
#define NVX_SUPPLIER_FILE_SUFFIX_WIN32 ".dll"
#define NVX_SUPPLIER_FILE_SUFFIX_POSIX ".so"
#define NVX_SUPPLIER_APP_ID_SIZE 32        /* an application id has at most 31 bytes */

/* The record GetSupplierInfo fills (NVX_SUPPLIER_INFO_SIZE bytes, cleared by the engine). The engine
 * reads only reportedBitmap: the login methods the plug-in serves, bit (method - 1), so 2 for the
 * certificate method; every bit of the supplier's configured bitmap (0 today) must be set in it. The
 * other fields are the layout the reference plug-in uses, free for the supplier. */
#define NVX_SUPPLIER_INFO_SIZE 244
#define NVX_SUPPLIER_INFO_BITMAP_OFFSET 4
#define NVX_SUPPLIER_METHOD_BIT(method) (1 << ((method) - 1))

typedef struct NVX_SupplierInfo {
  int version;                          /* offset 0: the supplier's own record version */
  int reportedBitmap;                   /* offset 4: read by the engine */
  char appId[NVX_SUPPLIER_APP_ID_SIZE]; /* offset 8 */
  char name[128];                       /* offset 40: display name, GBK */
  char reserved[76];                    /* offset 168 */
} NVX_SupplierInfo;                     /* 244 bytes */

/* The sizes the engine passes. */
#define NVX_SUPPLIER_ERROR_SIZE 512      /* E, every entry point's error buffer */
#define NVX_SUPPLIER_DETAIL_SIZE 128     /* GetcustCertDetail kind 1 */
#define NVX_SUPPLIER_KEY_SIZE 64         /* GetcustCertDetail kind 2 */
#define NVX_SUPPLIER_SIGNATURE_SIZE 1024 /* SignData, Envelope out */
#define NVX_SUPPLIER_UPLOAD_SIZE 2048    /* UpTransCertificate out */

/* GetcustCertDetail kinds and Envelope kinds. */
#define NVX_CERT_DETAIL_CUSTOMER 1 /* the customer certificate's details, sent to the server */
#define NVX_CERT_DETAIL_KEY 2      /* the key text that opens the server's proof (xDecryptData) */
#define NVX_ENVELOPE_SEAL 1
#define NVX_ENVELOPE_OPEN 2

/* The export decoration: only for a plug-in that defines NVX_SUPPLIER_BUILD before the #include. On
 * 32-bit Windows the header itself then has the linker export each entry point under its plain name
 * (GCC and Clang through .drectve "-export:Name=Name@N", MSVC through /EXPORT:Name=_Name@N), so the
 * plug-in needs no .def; elsewhere NVX_SUPPLIER_API exports the declarations (dllexport, or default
 * visibility for a plug-in built with -fvisibility=hidden). */
#if defined(NVX_SUPPLIER_BUILD) && defined(_WIN32) && !defined(_WIN64)
#define NVX_SUPPLIER_API
#if defined(__GNUC__)
#define NVX_SUPPLIER_EXPORT(name, argBytes)                                                            \
  __asm__(".section .drectve\n\t.ascii \" -export:" #name "=" #name "@" #argBytes "\"\n\t.text");
#elif defined(_MSC_VER)
#define NVX_SUPPLIER_EXPORT(name, argBytes) __pragma(comment(linker, "/EXPORT:" #name "=_" #name "@" #argBytes))
#endif
#elif defined(NVX_SUPPLIER_BUILD) && defined(_WIN32)
#define NVX_SUPPLIER_API __declspec(dllexport)
#elif defined(NVX_SUPPLIER_BUILD) && defined(__GNUC__)
#define NVX_SUPPLIER_API __attribute__((visibility("default")))
#else
#define NVX_SUPPLIER_API
#endif
#ifndef NVX_SUPPLIER_EXPORT
#define NVX_SUPPLIER_EXPORT(name, argBytes)
#endif

/* The pointer types the engine binds. */
typedef void(NVX_CALL *GetSupplierInfoFn)(void *info);
typedef int(NVX_CALL *InitializeSessionFn)(const char *folder, const char *password, char *message,
                                           int size);
typedef void(NVX_CALL *ClearSessionFn)(void);
typedef int(NVX_CALL *ChangePasswordFn)(const char *current, const char *next, char *message, int size);
typedef int(NVX_CALL *GetcustCertDetailFn)(char *out, int size, int kind, char *error, int errorSize);
typedef int(NVX_CALL *CheckServiceCertValidFn)(const char *serverCert, char *error, int errorSize);
typedef int(NVX_CALL *SignDataFn)(const char *data, int length, char *out, int *outSize, int *number,
                                  char *error, int errorSize);
typedef int(NVX_CALL *VerifySignDataFn)(const char *data, int length, const char *signature,
                                        int signatureLength, int algorithm, char *error, int errorSize);
typedef int(NVX_CALL *EnvelopeFn)(int kind, const char *in, int length, char *out, int *outSize,
                                  char *error, int errorSize);
typedef int(NVX_CALL *DownLoadCertificateFn)(const char *certificate, int length, char *error,
                                             int errorSize);
typedef int(NVX_CALL *UpTransCertificateFn)(char *out, int *size, char *error, int errorSize);

/* @4. Fills the NVX_SUPPLIER_INFO_SIZE-byte NVX_SupplierInfo. First call after loading. */
NVX_SUPPLIER_API void NVX_CALL GetSupplierInfo(void *info);

/* @16. Opens the session with the certificate password; folder is NVXdll/A. True: ready. On false the
 * engine calls ClearSession, unloads the plug-in and shows message (size bytes). */
NVX_SUPPLIER_API int NVX_CALL InitializeSession(const char *folder, const char *password, char *message,
                                                int size);

/* @0. Ends the session and forgets the password and keys. */
NVX_SUPPLIER_API void NVX_CALL ClearSession(void);

/* @16. Re-protects the private key with next, in a session opened with current. Its low byte is
 * returned to the host as NVX_ChangeSEpassword's result (non-zero: changed). */
NVX_SUPPLIER_API int NVX_CALL ChangePassword(const char *current, const char *next, char *message,
                                             int size);

/* @20. kind 1 (size 128): the customer certificate's details for the server (no '|');
 * kind 2 (size 64): the key text that deciphers the server's proof. True: out holds the text. */
NVX_SUPPLIER_API int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error,
                                                int errorSize);

/* @12. Whether the plug-in holds the valid server certificate that serverCert (at most 255 bytes)
 * names. Greater than 0: valid; 0 or less: the engine downloads it if the server offers it. */
NVX_SUPPLIER_API int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize);

/* @28. Signs length bytes of data into out (*outSize = 1024 on entry); *number (0 on entry) is the
 * algorithm number the engine sends with the signature. True: out holds the signature text. */
NVX_SUPPLIER_API int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number,
                                       char *error, int errorSize);

/* @28. Checks the server's signature over length bytes of data with the server certificate. True:
 * valid. */
NVX_SUPPLIER_API int NVX_CALL VerifySignData(const char *data, int length, const char *signature,
                                             int signatureLength, int algorithm, char *error,
                                             int errorSize);

/* @28. kind 1 seals in for the server certificate, kind 2 opens the server's envelope, into out
 * (*outSize = 1024 on entry). True: out holds the text (the engine reads it up to its first NUL). */
NVX_SUPPLIER_API int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize,
                                       char *error, int errorSize);

/* @16. Stores the server certificate text (length bytes) downloaded from the server. True: stored. */
NVX_SUPPLIER_API int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error,
                                                  int errorSize);

/* @16. Writes the client certificate text for the upload into out (*size = 2048 on entry). True: out
 * holds it. */
NVX_SUPPLIER_API int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize);

/* The one list of the eleven entry points: X(name, argBytes) for each, in the order the engine looks
 * them up at activation (GetSupplierInfo first, ChangePassword, which only the password change looks
 * up, last), with their stdcall argument bytes (the N of Name@N). The engine's look-up, the plain-name
 * exports below, the checker's calls and nvx doctor's probe are made from it. */
#define NVX_SUPPLIER_ENTRY_POINTS(X) \
  X(GetSupplierInfo, 4)              \
  X(GetcustCertDetail, 20)           \
  X(CheckServiceCertValid, 12)       \
  X(InitializeSession, 16)           \
  X(ClearSession, 0)                 \
  X(SignData, 28)                    \
  X(VerifySignData, 28)              \
  X(Envelope, 28)                    \
  X(DownLoadCertificate, 16)         \
  X(UpTransCertificate, 16)          \
  X(ChangePassword, 16)
#define NVX_SUPPLIER_ENTRY_POINT_COUNT 11

/* The plain-name exports of a Win32 plug-in (see NVX_SUPPLIER_EXPORT). */
NVX_SUPPLIER_ENTRY_POINTS(NVX_SUPPLIER_EXPORT)

#ifdef __cplusplus
}
#endif

#endif /* QVNORVESSA_SUPPLIER_H */
