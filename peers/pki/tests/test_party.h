// For tests and fuzzers that make a PKI in process: a party of it (a key and its certificate) issued by
// a CA party, or self-signed when there is none, valid from one day back to ten years ahead; and the
// five parties such a test starts from.
#ifndef NVX_PEERS_PKI_TESTS_TEST_PARTY_H
#define NVX_PEERS_PKI_TESTS_TEST_PARTY_H

#include <string>

#include "issue.h"
#include "pki.h"

namespace nvx::pki::test {

struct Party {
  PrivateKey key;
  Certificate cert;
};

inline Party Issue(const std::string &cn, Role role, const Party *ca) {
  Party p;
  p.key = GenerateKey();
  p.cert = IssueCertificate(p.key.get(), Subject{cn, role}, ca ? ca->key.get() : nullptr,
                            ca ? ca->cert.get() : nullptr);
  return p;
}

// A CA with the server ("nvx-sim") and a client, and another CA with a stranger (who may carry the name
// of one of the first CA's parties). Tests derive from it to keep what they make beside the parties.
struct World {
  World(const std::string &clientName, const std::string &strangerName, Role strangerRole)
      : client(Issue(clientName, Role::kClient, &ca)), stranger(Issue(strangerName, strangerRole, &otherCa)) {}
  Party ca = Issue("Test CA", Role::kCa, nullptr);
  Party server = Issue("nvx-sim", Role::kServer, &ca);
  Party client;
  Party otherCa = Issue("Other CA", Role::kCa, nullptr);
  Party stranger;
};

}  // namespace nvx::pki::test

#endif  // NVX_PEERS_PKI_TESTS_TEST_PARTY_H
