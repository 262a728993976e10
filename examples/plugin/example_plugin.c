/*
 * NVX_example: a minimal supplier plug-in in C89, built from qvNorvessa_supplier.h alone. It serves the
 * certificate method in the server's security mode 0 (login without a client certificate), where the
 * server proves itself with the client's key text: InitializeSession reads that text from proof.key in
 * the plug-in's folder, GetcustCertDetail hands it out (kind 2) with the client's details (kind 1), and
 * every other certificate operation is refused with a message. It holds no private key, so the
 * certificate password opens nothing here: a real plug-in opens its key store with it.
 *
 * Installed as NVXdll/example/NVX_example.dll (.so) with NVXdll/example/proof.key beside it.
 */
#include <stdio.h>
#include <string.h>

#define NVX_SUPPLIER_BUILD /* export the entry points, undecorated on Win32 */
#include "qvNorvessa_supplier.h"

#define APP_ID "example"
#define KEY_FILE "proof.key"
#define PATH_SIZE 512

/* The session: the key text while open. */
static int sessionOpen = 0;
static char keyText[NVX_SUPPLIER_KEY_SIZE];

/* Copies text into out (size bytes): at most size - 1 bytes, always terminated. */
static void CopyText(char *out, int size, const char *text) {
  size_t n;
  if (out == NULL || size < 1) return;
  n = strlen(text);
  if (n > (size_t)(size - 1)) n = (size_t)(size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

static int Refuse(char *error, int errorSize, const char *why) {
  CopyText(error, errorSize, why);
  return 0;
}

void NVX_CALL GetSupplierInfo(void *info) {
  NVX_SupplierInfo record;
  if (info == NULL) return;
  memset(&record, 0, sizeof record);
  record.version = 1;
  record.reportedBitmap = NVX_SUPPLIER_METHOD_BIT(NVX_LOGIN_METHOD_CERT);
  CopyText(record.appId, (int)sizeof record.appId, APP_ID);
  CopyText(record.name, (int)sizeof record.name, "Example supplier (mode 0)");
  memcpy(info, &record, sizeof record);
}

int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size) {
  char path[PATH_SIZE];
  char line[NVX_SUPPLIER_KEY_SIZE + 2];
  size_t n;
  FILE *file;
  sessionOpen = 0;
  memset(keyText, 0, sizeof keyText);
  if (folder == NULL || password == NULL || password[0] == '\0')
    return Refuse(message, size, "example: no folder or an empty password");
  if (strlen(folder) + 1 + strlen(KEY_FILE) >= sizeof path) return Refuse(message, size, "example: folder path too long");
  /* '/' separates on Windows too. */
  sprintf(path, "%s/%s", folder, KEY_FILE);
  file = fopen(path, "rb");
  if (file == NULL) return Refuse(message, size, "example: cannot open proof.key in the plug-in's folder");
  memset(line, 0, sizeof line);
  if (fgets(line, (int)sizeof line, file) == NULL) line[0] = '\0';
  fclose(file);
  n = strcspn(line, "\r\n");
  line[n] = '\0';
  if (n == 0 || n >= sizeof keyText || strchr(line, '|') != NULL)
    return Refuse(message, size, "example: proof.key must hold one line of 1 to 63 characters without '|'");
  memcpy(keyText, line, n + 1);
  sessionOpen = 1;
  CopyText(message, size, "");
  return 1;
}

void NVX_CALL ClearSession(void) {
  sessionOpen = 0;
  memset(keyText, 0, sizeof keyText);
}

int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size) {
  (void)current;
  (void)next;
  return Refuse(message, size, "example: there is no private key whose password could change");
}

int NVX_CALL GetcustCertDetail(char *out, int size, int kind, char *error, int errorSize) {
  const char *text;
  if (!sessionOpen) return Refuse(error, errorSize, "example: no open session");
  if (kind == NVX_CERT_DETAIL_CUSTOMER) {
    text = "CN=" APP_ID;
  } else if (kind == NVX_CERT_DETAIL_KEY) {
    text = keyText;
  } else {
    return Refuse(error, errorSize, "example: unknown kind of detail");
  }
  /* Nothing is cut: a text that does not fit fails. */
  if (out == NULL || size < 1 || strlen(text) >= (size_t)size) return Refuse(error, errorSize, "example: buffer too small");
  CopyText(out, size, text);
  return 1;
}

int NVX_CALL CheckServiceCertValid(const char *serverCert, char *error, int errorSize) {
  (void)serverCert;
  return Refuse(error, errorSize, "example: no server certificate (security mode 0 only)");
}

int NVX_CALL SignData(const char *data, int length, char *out, int *outSize, int *number, char *error,
                      int errorSize) {
  (void)data, (void)length, (void)out, (void)outSize, (void)number;
  return Refuse(error, errorSize, "example: cannot sign (security mode 0 only)");
}

int NVX_CALL VerifySignData(const char *data, int length, const char *signature, int signatureLength,
                            int algorithm, char *error, int errorSize) {
  (void)data, (void)length, (void)signature, (void)signatureLength, (void)algorithm;
  return Refuse(error, errorSize, "example: cannot verify (security mode 0 only)");
}

int NVX_CALL Envelope(int kind, const char *in, int length, char *out, int *outSize, char *error,
                      int errorSize) {
  (void)kind, (void)in, (void)length, (void)out, (void)outSize;
  return Refuse(error, errorSize, "example: no envelopes (security mode 0 only)");
}

int NVX_CALL DownLoadCertificate(const char *certificate, int length, char *error, int errorSize) {
  (void)certificate, (void)length;
  return Refuse(error, errorSize, "example: cannot store certificates (security mode 0 only)");
}

int NVX_CALL UpTransCertificate(char *out, int *size, char *error, int errorSize) {
  (void)out, (void)size;
  return Refuse(error, errorSize, "example: no client certificate (security mode 0 only)");
}
