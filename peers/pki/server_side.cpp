/*
 * Reads the server's credentials and its clients' files from a folder, and builds the login
 * answers from the functions of pki.h. Both loaders fill a local struct and move it to the caller
 * at the end, so a failed load leaves the caller's struct unchanged and explains itself in *why.
 * The two proof functions start from the same decoded challenge and differ in whether it is
 * enciphered or signed.
 */
#include "server_side.h"

#include "files.h"

namespace nvx::pki {

bool LoadServerCredentials(const std::string &folder, ServerCredentials *credentials, std::string *why) {
  std::string bytes;
  ServerCredentials loaded;
  if (!ReadWholeFile(JoinPath(folder, kServerCertificateFile), &bytes) ||
      (loaded.certificate = ParseCertificatePem(bytes)) == nullptr) {
    *why = std::string("no usable ") + kServerCertificateFile + " in " + folder;
    return false;
  }
  if (!ReadWholeFile(JoinPath(folder, kServerKeyFile), &bytes) || (loaded.key = ParsePlainKeyPem(bytes)) == nullptr) {
    *why = std::string("no usable ") + kServerKeyFile + " in " + folder;
    return false;
  }
  if (!ReadWholeFile(JoinPath(folder, kCaCertificateFile), &bytes) ||
      (loaded.ca = ParseCertificatePem(bytes)) == nullptr) {
    *why = std::string("no usable ") + kCaCertificateFile + " in " + folder;
    return false;
  }
  // Comes after both files have parsed, since each can be valid alone and still not belong to the
  // other.
  if (!KeyMatchesCertificate(loaded.key.get(), loaded.certificate.get())) {
    *why = std::string(kServerKeyFile) + " is not the key of " + kServerCertificateFile;
    return false;
  }
  *credentials = std::move(loaded);
  return true;
}

bool LoadKnownClient(const std::string &folder, const std::string &name, KnownClient *client, std::string *why) {
  const std::string clients = JoinPath(folder, kClientsFolder);
  KnownClient loaded;
  std::string bytes;
  // A file that cannot be read leaves the certificate null and is no error; one that is read but
  // does not parse ends the load.
  if (ReadWholeFile(JoinPath(clients, name + kCertificateSuffix), &bytes)) {
    loaded.certificate = ParseCertificatePem(bytes);
    if (loaded.certificate == nullptr) {
      *why = name + kCertificateSuffix + " does not parse";
      return false;
    }
  }
  if (ReadWholeFile(JoinPath(clients, name + kProofKeySuffix), &bytes)) loaded.keyText = KeyTextOf(bytes);
  *client = std::move(loaded);
  return true;
}

std::string ProofForKeyText(std::string_view field16, std::string_view keyText) {
  std::string challenge;
  if (!ChallengeFromText(field16, &challenge)) return std::string();
  return EncipherForKeyText(challenge, keyText);
}

std::string ProofSignature(EVP_PKEY *serverKey, std::string_view field16) {
  std::string challenge;
  std::string signature;
  // SignText refuses a null key, so that also ends in an empty string.
  if (!ChallengeFromText(field16, &challenge) || !SignText(serverKey, challenge, &signature)) return std::string();
  return signature;
}

bool SplitEnvelopeText(std::string_view plain, int codeLength, std::string *code, std::string *password) {
  // The lower bound is tested before the cast to size_t, where a negative length would become
  // huge. With codeLength 6, "123456secret" splits into "123456" and "secret"; a text of just six
  // characters gives an empty password.
  if (codeLength < 1 || codeLength > 8 || static_cast<size_t>(codeLength) > plain.size()) return false;
  *code = std::string(plain.substr(0, static_cast<size_t>(codeLength)));
  *password = std::string(plain.substr(static_cast<size_t>(codeLength)));
  return true;
}

std::vector<std::string> CutIntoPieces(std::string_view text, size_t pieceSize) {
  std::vector<std::string> pieces;
  // A piece size of zero would never advance the loop below.
  if (pieceSize == 0) return pieces;
  // substr stops at the end of the text, so the last piece may be shorter: 2500 characters at 1023
  // give 1023, 1023 and 454.
  for (size_t at = 0; at < text.size(); at += pieceSize) pieces.emplace_back(text.substr(at, pieceSize));
  return pieces;
}

}  // namespace nvx::pki
