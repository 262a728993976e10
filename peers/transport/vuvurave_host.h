/*
 * The reference transport VUVuravE as its host sees it: the calls a host makes to set up what the engine
 * then uses, beside the six operations of the engine's transport contract (transport.h: beside this
 * header where it is installed, src/outside/ in the source tree).
 *
 * An endpoint names a server (IPv4 address or host name, port), the timeout of every connect and every
 * exchange, and the size of the answer buffers the host will pass to the engine: the contract gives no
 * send the buffer's size, so the transport takes it from here and never writes more than that many bytes,
 * NUL included, into a response. An answer that does not fit is refused (VUV_ERROR_ANSWER_TOO_LARGE) and
 * nothing is written.
 *
 * The host passes the endpoint to the engine as hostHandle. A login connection opened on an endpoint is a
 * cid. A send with cid 0 (the engine's pre-login) uses a connection of the calling thread's own to
 * hostHandle's endpoint; CloseConnection(0) ends every such connection of the calling thread.
 * SendFunction and SendFunctionHooked carry no hostHandle and need a cid. The other host values
 * (hostHandle2, hostValue1, hostValue2, hostContext, hostValue3) are passed through and not read.
 *
 * A connection reaches its server at its first send, so a server that cannot be reached shows as that
 * send's error. After a timeout or a connection lost mid-exchange the socket is dropped (a late answer
 * would be taken for the next one); the next send on the same cid connects anew. Bytes that wait on a
 * connection before a request is sent were never asked for (a server that answered twice): the send
 * fails with VUV_ERROR_UNSOLICITED_ANSWER and the socket is dropped, nothing sent. A connection the server
 * has closed meanwhile (an idle one) is connected anew before the request goes out.
 *
 * Every call is safe from any thread; sends on different connections run in parallel, sends on one
 * connection one after another. Error texts (GetErrorText) are ASCII; the detail of the calling thread's
 * last failure (address, system error, byte counts) is appended when the code asked for is that one.
 */
#ifndef VUVURAVE_HOST_H
#define VUVURAVE_HOST_H

#include <stdint.h>

#include "transport.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the sends (0: the answer is in response). */
#define VUV_OK 0
#define VUV_ERROR_UNKNOWN_CID 1         /* no open connection has that cid (or cid 0 without endpoint) */
#define VUV_ERROR_CANNOT_CONNECT 2      /* the server refused the connection or could not be reached */
#define VUV_ERROR_TIMEOUT 3             /* no complete answer within the endpoint's timeout */
#define VUV_ERROR_CONNECTION_CLOSED 4   /* the server closed the connection before the answer was whole */
#define VUV_ERROR_ANSWER_TOO_LARGE 5    /* the answer does not fit the host's buffer, or exceeds a frame */
#define VUV_ERROR_BAD_REQUEST 6         /* null request or response, or a request over the frame bound */
#define VUV_ERROR_BAD_ANSWER 7          /* an answer frame of length 0 */
#define VUV_ERROR_IO 8                  /* another system error while sending or receiving */
#define VUV_ERROR_UNSOLICITED_ANSWER 9  /* bytes came from the server before the request was sent */

/* Largest record a frame carries, either way (see peers/server/README.md for the wire format). */
#define VUV_FRAME_LIMIT 65536

/* Opens an endpoint. answerSize is the size in bytes of every response buffer the host will pass
 * (2 to VUV_FRAME_LIMIT + 1); timeoutMs is at least 1. Returns the endpoint (> 0), or 0 for arguments out
 * of range. */
intptr_t NVX_CALL VUV_OpenEndpoint(const char *address, int port, int timeoutMs, int answerSize);

/* Ends the endpoint and every connection opened on it (pre-login connections included). Returns 0, or
 * VUV_ERROR_UNKNOWN_CID for an unknown endpoint. */
int NVX_CALL VUV_CloseEndpoint(intptr_t endpoint);

/* Opens a login connection on the endpoint. Returns its cid (> 0), or 0 for an unknown endpoint. The
 * connection is ended by CloseConnection(cid) (the engine's or the host's) or with its endpoint. */
intptr_t NVX_CALL VUV_OpenConnection(intptr_t endpoint);

/* 1 while cid is an open login connection; for cid 0, while the calling thread holds a pre-login
 * connection. 0 otherwise. */
int NVX_CALL VUV_IsOpen(intptr_t cid);

#ifdef __cplusplus
}
#endif

#endif /* VUVURAVE_HOST_H */
