/*
 * NVX_example: a minimal supplier plug-in in C89, built from qvNorvessa_supplier.h alone (and a SHA-256
 * of its own). It serves the certificate method in the server's security mode 0 (login without a
 * client certificate), where the server proves itself with the client's key text. Its folder holds
 *   proof.key         the key text (one line, 1 to 63 characters, no '|'), which nvx-pki makes;
 *   password.sha256   the password verifier: one line "<salt>:<hex SHA-256 of salt and password>".
 * InitializeSession opens the session only with the password the verifier accepts, GetcustCertDetail
 * hands out the client's details (kind 1) and the key text (kind 2), ChangePassword writes a new
 * verifier, and every other certificate operation is refused with a message. The password is never
 * stored, only its verifier.
 *
 * Installed as NVXdll/example/NVX_example.dll (.so) with its two files beside it.
 */
#include <stdio.h>
#include <string.h>

#define NVX_SUPPLIER_BUILD /* export the entry points, undecorated on Win32 */
#include "qvNorvessa_supplier.h"
#include "sha256.h"

#define APP_ID "example"
#define KEY_FILE "proof.key"
#define VERIFIER_FILE "password.sha256"
#define PATH_SIZE 512
#define LINE_SIZE 256
#define SALT_SIZE 64

/* The session: the key text and the folder while open. */
static int sessionOpen = 0;
static char keyText[NVX_SUPPLIER_KEY_SIZE];
static char sessionFolder[PATH_SIZE];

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

/* folder/name into path (PATH_SIZE bytes); false when it does not fit. '/' separates on Windows too. */
static int JoinPath(char *path, const char *folder, const char *name) {
  size_t folderLength = strlen(folder), nameLength = strlen(name);
  if (folderLength + 1 + nameLength >= PATH_SIZE) return 0;
  memcpy(path, folder, folderLength);
  path[folderLength] = '/';
  memcpy(path + folderLength + 1, name, nameLength + 1);
  return 1;
}

/* The first line of folder/name, without its line end, into line (LINE_SIZE bytes); false when the file
 * cannot be read or its line is empty. */
static int ReadLine(const char *folder, const char *name, char *line) {
  char path[PATH_SIZE];
  FILE *file;
  if (!JoinPath(path, folder, name) || (file = fopen(path, "rb")) == NULL) return 0;
  memset(line, 0, LINE_SIZE);
  if (fgets(line, LINE_SIZE, file) == NULL) line[0] = '\0';
  fclose(file);
  line[strcspn(line, "\r\n")] = '\0';
  return line[0] != '\0';
}

/* The verifier of password with salt: hex SHA-256 of salt followed by password, into hex (65 bytes). */
static int Verifier(const char *salt, const char *password, char hex[65]) {
  unsigned char text[SALT_SIZE + LINE_SIZE];
  size_t saltLength = strlen(salt), passwordLength = strlen(password);
  if (saltLength >= SALT_SIZE || passwordLength >= LINE_SIZE) return 0;
  memcpy(text, salt, saltLength);
  memcpy(text + saltLength, password, passwordLength);
  Sha256Hex(text, saltLength + passwordLength, hex);
  memset(text, 0, sizeof text);
  return 1;
}

/* Whether password is the one folder's verifier accepts; salt (SALT_SIZE bytes) receives its salt. */
static int PasswordMatches(const char *folder, const char *password, char *salt, char *message, int size) {
  char line[LINE_SIZE], hex[65];
  char *colon;
  if (!ReadLine(folder, VERIFIER_FILE, line)) return Refuse(message, size, "example: cannot read password.sha256 in the plug-in's folder");
  colon = strchr(line, ':');
  if (colon == NULL || (size_t)(colon - line) >= SALT_SIZE || strlen(colon + 1) != 64)
    return Refuse(message, size, "example: password.sha256 must hold one line <salt>:<64 hex digits>");
  *colon = '\0';
  strcpy(salt, line);
  if (!Verifier(salt, password, hex) || strcmp(hex, colon + 1) != 0)
    return Refuse(message, size, "example: wrong certificate password");
  return 1;
}

int NVX_CALL InitializeSession(const char *folder, const char *password, char *message, int size) {
  char line[LINE_SIZE], salt[SALT_SIZE];
  size_t n;
  ClearSession();
  if (folder == NULL || password == NULL) return Refuse(message, size, "example: no folder or password");
  if (strlen(folder) >= sizeof sessionFolder) return Refuse(message, size, "example: folder path too long");
  if (!PasswordMatches(folder, password, salt, message, size)) return 0;
  if (!ReadLine(folder, KEY_FILE, line)) return Refuse(message, size, "example: cannot read proof.key in the plug-in's folder");
  n = strlen(line);
  if (n >= sizeof keyText || strchr(line, '|') != NULL)
    return Refuse(message, size, "example: proof.key must hold one line of 1 to 63 characters without '|'");
  memcpy(keyText, line, n + 1);
  strcpy(sessionFolder, folder);
  sessionOpen = 1;
  CopyText(message, size, "");
  return 1;
}

void NVX_CALL ClearSession(void) {
  sessionOpen = 0;
  memset(keyText, 0, sizeof keyText);
  memset(sessionFolder, 0, sizeof sessionFolder);
}

/* Writes a new verifier for next, keeping the salt: into password.sha256.tmp, then over the old file. */
int NVX_CALL ChangePassword(const char *current, const char *next, char *message, int size) {
  char salt[SALT_SIZE], hex[65], path[PATH_SIZE], temporary[PATH_SIZE];
  FILE *file;
  int written;
  if (!sessionOpen) return Refuse(message, size, "example: no open session");
  if (current == NULL || next == NULL) return Refuse(message, size, "example: no password");
  if (!PasswordMatches(sessionFolder, current, salt, message, size)) return 0;
  if (next[0] == '\0') return Refuse(message, size, "example: the new password is empty");
  if (!Verifier(salt, next, hex)) return Refuse(message, size, "example: the new password is too long");
  if (!JoinPath(path, sessionFolder, VERIFIER_FILE) || !JoinPath(temporary, sessionFolder, VERIFIER_FILE ".tmp"))
    return Refuse(message, size, "example: folder path too long");
  file = fopen(temporary, "wb");
  if (file == NULL) return Refuse(message, size, "example: cannot write password.sha256.tmp");
  written = fprintf(file, "%s:%s\n", salt, hex) > 0;
  if (fclose(file) != 0 || !written) {
    remove(temporary);
    return Refuse(message, size, "example: cannot write password.sha256.tmp");
  }
  /* rename does not replace an existing file everywhere (Windows): the old one goes first. */
  if (rename(temporary, path) != 0 && (remove(path) != 0 || rename(temporary, path) != 0)) {
    remove(temporary);
    return Refuse(message, size, "example: cannot replace password.sha256");
  }
  CopyText(message, size, "");
  return 1;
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
