// The file layout of the reference PKI's folders and the file operations on them (POSIX).
//
//   CA folder:      ca.crt, ca.key (unencrypted, mode 0600)
//   server folder:  server.crt, server.key (unencrypted, mode 0600), ca.crt,
//                   clients/<name>.crt and clients/<name>.proof.key for each client issued with it
//   plug-in folder: client.crt, client.p8 (PKCS#8 encrypted with the certificate password, mode 0600),
//                   ca.crt, proof.key (the kind-2 key text), server.crt (present or downloaded)
#ifndef NVX_PEERS_PKI_FILES_H
#define NVX_PEERS_PKI_FILES_H

#include <string>

namespace nvx::pki {

constexpr char kCaCertificateFile[] = "ca.crt";
constexpr char kCaKeyFile[] = "ca.key";
constexpr char kServerCertificateFile[] = "server.crt";
constexpr char kServerKeyFile[] = "server.key";
constexpr char kClientCertificateFile[] = "client.crt";
constexpr char kClientKeyFile[] = "client.p8";
constexpr char kProofKeyFile[] = "proof.key";
constexpr char kClientsFolder[] = "clients";
constexpr char kProofKeySuffix[] = ".proof.key";
constexpr char kCertificateSuffix[] = ".crt";

// folder + '/' + name.
std::string JoinPath(const std::string &folder, const std::string &name);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::string *bytes);

// Replaces path with bytes so that a reader sees the old file or the new one, never a part: the three
// steps below. On failure the temporary file is removed and path is untouched.
bool ReplaceFile(const std::string &path, const std::string &bytes, int mode);

// The steps of ReplaceFile, for callers that check the new file before it replaces the old one.
std::string TemporaryPathOf(const std::string &path);  // path + ".tmp"
// Writes the temporary file (created or truncated, mode) and flushes it to disk.
bool WriteTemporary(const std::string &path, const std::string &bytes, int mode);
// Renames the temporary file over path (atomic), then flushes the folder. True once renamed.
bool CommitTemporary(const std::string &path);
// Removes the temporary file, if any.
void DiscardTemporary(const std::string &path);

// Creates folder (and its parents) when missing.
bool MakeFolder(const std::string &folder);

// The key text file holds one line; a trailing line break is not part of the text.
std::string KeyTextOf(const std::string &fileBytes);

}  // namespace nvx::pki

#endif  // NVX_PEERS_PKI_FILES_H
