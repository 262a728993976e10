/* The host's transport library VUVuravE, as the engine calls it. Included by the engine and by every
 * library that implements it, so that a mismatch is a compile error. Win32 imports these by ordinal
 * (VUVuravE.def); Linux links them by name. */
#ifndef NVX_OUTSIDE_TRANSPORT_H
#define NVX_OUTSIDE_TRANSPORT_H

#include <stdint.h>

#include "qvNorvessa.h" /* NVX_CALL */

#ifdef __cplusplus
extern "C" {
#endif

/* Called by a hooked send with the answer before the send returns; returns the length of the text
 * written into out (at most outSize - 1 bytes and a NUL). */
typedef int(NVX_CALL *ResponseHook)(intptr_t connection, const char *request, const char *answer,
                                    char *out, int outSize);

/* @6: sends request on cid and writes the answer into response. 0 = answer in response. */
int NVX_CALL SendRequest(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                         int hostValue2, const char *request, char *response, intptr_t hostContext,
                         int hostValue3);
/* @25: as SendRequest, calling hook with the answer before returning. */
int NVX_CALL SendRequestHooked(intptr_t cid, intptr_t hostHandle, intptr_t hostHandle2, int hostValue1,
                               int hostValue2, const char *request, char *response,
                               intptr_t hostContext, int hostValue3, ResponseHook hook);
/* @11: sends a transfer record of function 5492, 5493 or 0 (hostContext 0, hostValue3 -2). */
int NVX_CALL SendFunction(intptr_t cid, int function, const char *record, char *response,
                          intptr_t hostContext, int hostValue3);
/* @24: sends a request of function 5001, calling hook with the answer before returning. */
int NVX_CALL SendFunctionHooked(intptr_t cid, int function, const char *request, char *response,
                                intptr_t hostContext, int hostValue3, ResponseHook hook);
/* @17: writes the text of a send's non-zero result into response, within responseSize bytes. */
int NVX_CALL GetErrorText(int code, char *response, int responseSize);
/* @8: ends the host's connection cid (0: the pre-login's connection). */
int NVX_CALL CloseConnection(intptr_t cid);

#ifdef __cplusplus
}
#endif

#endif /* NVX_OUTSIDE_TRANSPORT_H */
