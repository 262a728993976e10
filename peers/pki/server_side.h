// The server's side of the certificate login over nvx_pki, for the simulator: its credentials and known
// clients from its folder (layout in files.h), and each answer the protocol asks of it. The steps and
// field numbers are in peers/supplier/README.md ("What the server must do").
#ifndef NVX_PEERS_PKI_SERVER_SIDE_H
#define NVX_PEERS_PKI_SERVER_SIDE_H

#include <string>
#include <string_view>
#include <vector>

#include "pki.h"

namespace nvx::pki {

struct ServerCredentials {
  Certificate certificate;  // server.crt
  PrivateKey key;           // server.key
  Certificate ca;           // ca.crt
};
// Reads server.crt, server.key and ca.crt of folder; false with *why (English) when one is missing,
// broken, or the key is not the certificate's.
bool LoadServerCredentials(const std::string &folder, ServerCredentials *credentials, std::string *why);

struct KnownClient {
  Certificate certificate;  // clients/<name>.crt
  std::string keyText;      // clients/<name>.proof.key, without its line break
};
// Reads clients/<name>.crt and clients/<name>.proof.key of the server's folder. A client may lack its
// certificate (it uploads it) or its key text (no proof without certificate): a missing file leaves its
// member empty; false only for a file that exists but does not parse.
bool LoadKnownClient(const std::string &folder, const std::string &name, KnownClient *client, std::string *why);

// Answer field 31 of the prepare phase from request field 16. Empty when field 16 is not base64 of 8 bytes.
//  - without a server certificate (field 34 "-1000", and in mode 0): the challenge enciphered for keyText;
std::string ProofForKeyText(std::string_view field16, std::string_view keyText);
//  - with one: the challenge signed with the server's key (answer field 32 then carries kAlgorithmSha256).
std::string ProofSignature(EVP_PKEY *serverKey, std::string_view field16);

// The opened text of the client's envelope in mode 2 is the code (codeLength characters, item 3 of
// request field 18) followed by the password. False when codeLength is outside 1..8 or beyond the text.
bool SplitEnvelopeText(std::string_view plain, int codeLength, std::string *code, std::string *password);

// A certificate text cut into pieces of at most pieceSize characters (the download answers carry one
// each, at most 1023), in order; no pieces for an empty text.
std::vector<std::string> CutIntoPieces(std::string_view text, size_t pieceSize);

}  // namespace nvx::pki

#endif  // NVX_PEERS_PKI_SERVER_SIDE_H
