/*
 * qvNorvessa: the host's interface to the login-security engine (valid C89 and C++).
 *
 * The host loads qvNorvessa.dll (libqvNorvessa.so on Linux), calls NVX_InitInstance once, then the
 * other exports one at a time (the engine takes no lock: the host serialises every call), and
 * NVX_ExitInstance once before unloading. Every text is a NUL-terminated GBK byte string; every buffer
 * is the host's and is written only within the size given. A null text argument reads as the empty
 * text, and a null buffer is never written.
 *
 * The engine finds its folder NVXdll beside the host executable: NVXdll/Norvessa.ini (the
 * configuration), NVXdll/<appId>/NVX_<appId>.dll (.so) (the supplier plug-ins, see
 * qvNorvessa_supplier.h) and the day's log NVXdll/NVXyyyymmdd.txt. It sends nothing itself: the
 * transport VUVuravE and the crypto library xSafeEngine are loaded beside the engine.
 *
 * Run-time loading: each export has a pointer type NVX_PFN_<name> (without the NVX_ prefix), for
 * GetProcAddress / dlsym. Linking at build time: qvNorvessa.lib / libqvNorvessa.dll.a on Win32 (they
 * map the __stdcall names such as _NVX_Login@48 onto the undecorated exports), -lqvNorvessa on Linux.
 */
#ifndef QVNORVESSA_H
#define QVNORVESSA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define NVX_CALL __stdcall
#else
#define NVX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's version: the text NVX_GetDllVersion copies, and its parts. */
#define NVX_VERSION_TEXT "1.1.2012.0718"
#define NVX_VERSION_MAJOR 1
#define NVX_VERSION_MINOR 1
#define NVX_VERSION_YEAR 2012
#define NVX_VERSION_BUILD 718 /* the fourth part, written 0718 */
/* A buffer size that gives NVX_GetDllVersion's whole text and its NUL (its last byte is never written). */
#define NVX_VERSION_BUFFER_SIZE 15

/* Results of NVX_PreLogin, NVX_Login and NVX_ReLogin. */
#define NVX_RESULT_OK 1        /* the server accepted; response holds its last answer */
#define NVX_RESULT_REFUSED 0   /* the server refused; response holds its answer; connection closed */
#define NVX_RESULT_COMM (-1)   /* the transport failed; response holds the transport's text */
#define NVX_RESULT_FAILED (-2) /* engine, configuration or plug-in failure; response holds
                                  "prefix:detail"; connection closed */

/* Login methods, as the policy list and Norvessa.ini's [SafePolicy] number them. */
#define NVX_LOGIN_METHOD_CODE 1 /* a code the user types */
#define NVX_LOGIN_METHOD_CERT 2 /* a certificate through a supplier plug-in; loginCode is its password */
#define NVX_LOGIN_METHOD_SMS 3  /* a code the server sends by SMS after NVX_PreLogin */

/* Bounds the engine keeps (sizes include the NUL): longer texts are cut, never refused. */
#define NVX_REQUEST_SIZE 1024   /* the host's request record: its first 1023 characters are used */
#define NVX_LOGIN_CODE_SIZE 32  /* loginCode: its first 31 characters are used */

/* The policy list NVX_GetNVXpolicyList fills: NVX_POLICY_LIST_SIZE bytes, 32-bit little-endian ints,
 * NUL-terminated GBK names; every byte not written is zero. */
#define NVX_POLICY_LIST_SIZE 2244
#define NVX_POLICY_LIST_ITEMS 16
#define NVX_POLICY_NAME_SIZE 128

typedef struct NVX_PolicyListItem {
  int id;          /* offset 0: k + 1 for item k, the supplierPolicyId to pass back */
  int loginMethod; /* offset 4: an NVX_LOGIN_METHOD_ value; 0 when the configuration has no policy k + 1 */
  int option;      /* offset 8: the supplier's option from Norvessa.ini (1 when the supplier is missing) */
  char name[NVX_POLICY_NAME_SIZE]; /* offset 12: the supplier's and the method's name, at most 127 bytes */
} NVX_PolicyListItem;              /* 140 bytes */

typedef struct NVX_PolicyList {
  int count;                                       /* offset 0: items in use, 0 to 16 */
  NVX_PolicyListItem items[NVX_POLICY_LIST_ITEMS]; /* offset 4 + 140 * k */
} NVX_PolicyList;                                  /* 2244 bytes */

/* Receives every log line (GBK, valid only during the call); what it returns, NVX_ExitInstance
 * returns. Called on the thread of the export that logs. */
typedef int(NVX_CALL *NVX_LogSink)(const char *line);
typedef NVX_LogSink LogSink; /* the name the engine's contract uses */

/* Initialises the engine: finds NVXdll beside the executable, logs through logCallback or, when it is
 * null, into NVXdll/NVXyyyymmdd.txt, reads NVXdll/Norvessa.ini and builds the policy list. A second
 * call does all of it again. Always returns 1 (a missing configuration gives an empty list).
 * The executable's path must fit in 259 characters, and each path under NVXdll in 255: an executable
 * path that does not fit gives no NVXdll at all (only logCallback logs; no configuration, plug-in or
 * daily log is used), and a path under NVXdll that does not fit is not opened. */
int NVX_CALL NVX_InitInstance(NVX_LogSink logCallback);

/* Releases the active supplier plug-in (its ClearSession, then unload) and logs
 * "[NVX]ExitInstance..."; returns what the log sink returned for that line. */
int NVX_CALL NVX_ExitInstance(void);

/* Asks the server to send the user an SMS code for the chosen supplier policy, on connection id 0 of
 * the transport (closed again at the end). The sixth argument is not read. Writes the server's answer
 * or the message into response (cleared, responseSize bytes, before each send). Returns an
 * NVX_RESULT_ code.
 * The transport writes an answer into response without being told its size: responseSize must not be
 * smaller than the answer buffer size the host gave its transport (the reference transport: the
 * answerSize of VUV_OpenEndpoint). */
int NVX_CALL NVX_PreLogin(intptr_t hostHandle, intptr_t hostHandle2, int hostValue1, int hostValue2,
                          const char *request, const char *unused, int supplierPolicyId, char *response,
                          int responseSize, intptr_t hostContext, int hostValue3);
typedef int(NVX_CALL *NVX_PFN_PreLogin)(intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                                        int hostValue2, const char *request, const char *unused,
                                        int supplierPolicyId, char *response, int responseSize,
                                        intptr_t hostContext, int hostValue3);

/* Logs in on connection cid with the chosen supplier policy (the request record's first 1023
 * characters; loginCode's first 31: the typed or SMS code, or the certificate password). Writes the
 * server's last answer, or the message, into response, as NVX_PreLogin does (same rule on
 * responseSize). Closes cid on a refusal and on NVX_RESULT_FAILED. Returns an NVX_RESULT_ code.
 * A certificate login leaves the supplier's session open until NVX_ExitInstance or another supplier's
 * login: a later login with the same supplier does not check the certificate password again. */
int NVX_CALL NVX_Login(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                       int hostValue2, const char *request, const char *loginCode, int supplierPolicyId,
                       char *response, int responseSize, intptr_t hostContext, int hostValue3);
typedef int(NVX_CALL *NVX_PFN_Login)(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2,
                                     int hostValue1, int hostValue2, const char *request,
                                     const char *loginCode, int supplierPolicyId, char *response,
                                     int responseSize, intptr_t hostContext, int hostValue3);

/* Logs in again on the state that the last NVX_Login left (its cid, policy and code), with a new
 * request record; writes response as NVX_Login does. Returns an NVX_RESULT_ code. */
int NVX_CALL NVX_ReLogin(intptr_t hostHandle, const char *request, char *response, int responseSize,
                         intptr_t hostContext, int hostValue3);
typedef int(NVX_CALL *NVX_PFN_ReLogin)(intptr_t hostHandle, const char *request, char *response,
                                       int responseSize, intptr_t hostContext, int hostValue3);

/* Changes the certificate's private-key password through the supplier plug-in of the policy, loaded
 * for this call only; refused while that supplier's plug-in is active (call NVX_ExitInstance first).
 * Returns the plug-in's answer byte (non-zero: changed, 0 to 255) or 0; message (messageSize bytes)
 * receives the plug-in's or the engine's failure text. */
int NVX_CALL NVX_ChangeSEpassword(int supplierPolicyId, const char *current, const char *next,
                                  char *message, int messageSize);
typedef int(NVX_CALL *NVX_PFN_ChangeSEpassword)(int supplierPolicyId, const char *current,
                                                const char *next, char *message, int messageSize);

/* Copies the whole policy list (NVX_POLICY_LIST_SIZE bytes, an NVX_PolicyList) into list, which must
 * hold that many; nothing is written when list is null. Before the first NVX_InitInstance the list is
 * all zero. Returns 1. */
int NVX_CALL NVX_GetNVXpolicyList(void *list);
typedef int(NVX_CALL *NVX_PFN_GetNVXpolicyList)(void *list);

/* Copies the version text NVX_VERSION_TEXT into buffer: its first size - 1 characters, NUL-padded up
 * to byte size - 2; byte size - 1 is never written, nor anything when buffer is null or size < 1.
 * The text (13 characters) is therefore terminated only when size is 15 or more
 * (NVX_VERSION_BUFFER_SIZE): with a size of 14 or less it is left unterminated unless the host's
 * buffer already holds a NUL at byte size - 1.
 * Returns buffer. */
char *NVX_CALL NVX_GetDllVersion(char *buffer, int size);
typedef char *(NVX_CALL *NVX_PFN_GetDllVersion)(char *buffer, int size);

typedef int(NVX_CALL *NVX_PFN_InitInstance)(NVX_LogSink logCallback);
typedef int(NVX_CALL *NVX_PFN_ExitInstance)(void);

#ifdef __cplusplus
}
#endif

#endif /* QVNORVESSA_H */
