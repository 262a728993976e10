// The supplier plug-in NVX_<appId>: its eleven entry points, exported under these plain names. The
// engine binds them at run time through the pointer types; a plug-in includes this header so that its
// definitions must match. A yes/no result is true when its low byte is not 0.
#ifndef NVX_OUTSIDE_SUPPLIER_PLUGIN_H
#define NVX_OUTSIDE_SUPPLIER_PLUGIN_H

#include "qvNorvessa.h"  // NVX_CALL

#ifdef __cplusplus
extern "C" {
#endif

// Size of the record GetSupplierInfo fills; the int32 at kSupplierInfoBitmapOffset is reportedBitmap.
#define NVX_SUPPLIER_INFO_SIZE 244
#define NVX_SUPPLIER_INFO_BITMAP_OFFSET 4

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

// Declarations for plug-in implementations.
void NVX_CALL GetSupplierInfo(void *info);
int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size);
void NVX_CALL ClearSession(void);
int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size);
int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize);
int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize);
int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number, char *error,
                      int errorSize);
int NVX_CALL VerifySignData(const char *data, int length, const char *signature, int signatureLength,
                            int algorithm, char *error, int errorSize);
int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize, char *error,
                      int errorSize);
int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error, int errorSize);
int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize);

#ifdef __cplusplus
}
#endif

#endif  // NVX_OUTSIDE_SUPPLIER_PLUGIN_H
