/*
 * qvNorvessa: the host's interface to the login-security engine.
 *
 * The host loads qvNorvessa.dll (libqvNorvessa.so on Linux), calls NVX_InitInstance once, then the
 * login exports one at a time, and NVX_ExitInstance once before unloading. Every text is a
 * NUL-terminated GBK byte string; every buffer is the host's and is written only within the size given.
 * A null text argument reads as the empty text, and a null buffer is never written.
 */
#ifndef QVNORVESSA_H
#define QVNORVESSA_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define NVX_CALL __stdcall
#else
#define NVX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Login results. */
#define NVX_RESULT_OK 1        /* the server accepted; response holds its last answer */
#define NVX_RESULT_REFUSED 0   /* the server refused; response holds its answer; connection closed */
#define NVX_RESULT_COMM (-1)   /* the transport failed; response holds the transport's text */
#define NVX_RESULT_FAILED (-2) /* engine, configuration or plug-in failure; response holds "prefix:detail" */

/* Size of the block that NVX_GetNVXpolicyList fills. */
#define NVX_POLICY_LIST_SIZE 2244

/* Receives every log line (GBK, valid only during the call). */
typedef int(NVX_CALL *LogSink)(const char *line);

/* Initialises the engine: finds the NVXdll folder beside the executable, logs through logCallback or,
 * when it is null, into NVXdll/NVXyyyymmdd.txt, reads NVXdll/Norvessa.ini. Always returns 1. */
int NVX_CALL NVX_InitInstance(LogSink logCallback);

/* Releases the active supplier plug-in and logs; returns what the log sink returned for that line. */
int NVX_CALL NVX_ExitInstance(void);

/* Asks the server to send the user an SMS code for the chosen supplier policy (connection id 0).
 * The sixth argument is not read. Returns an NVX_RESULT_ code. */
int NVX_CALL NVX_PreLogin(intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                          const char *request, const char *unused, int supplierPolicyId, char *response,
                          int responseSize, intptr_t hostContext, int hostValue3);

/* Logs in on connection cid with the chosen supplier policy. loginCode is the typed or SMS code, or the
 * certificate password; only its first 31 characters are used (a longer code is cut).
 * The request record is used up to its first 1023 characters. Returns an NVX_RESULT_ code. */
int NVX_CALL NVX_Login(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                       int hostValue2, const char *request, const char *loginCode, int supplierPolicyId,
                       char *response, int responseSize, intptr_t hostContext, int hostValue3);

/* Logs in again on the state that the last NVX_Login left. Returns an NVX_RESULT_ code. */
int NVX_CALL NVX_ReLogin(intptr_t hostHandle, const char *request, char *response, int responseSize,
                         intptr_t hostContext, int hostValue3);

/* Changes the certificate's private-key password through the supplier plug-in of the policy.
 * Returns the plug-in's answer byte (non-zero: changed) or 0; message receives the failure text. */
int NVX_CALL NVX_ChangeSEpassword(int supplierPolicyId, const char *current, const char *next,
                                  char *message, int messageSize);

/* Copies the 2244-byte policy list into list (nothing is written when list is null). Returns 1. */
int NVX_CALL NVX_GetNVXpolicyList(void *list);

/* Copies the version text "1.1.2012.0718" into buffer: at most size - 1 bytes, NUL-padded up to byte
 * size - 2; byte size - 1 is never written, nor anything when buffer is null or size < 1.
 * Returns buffer. */
char *NVX_CALL NVX_GetDllVersion(char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif /* QVNORVESSA_H */
