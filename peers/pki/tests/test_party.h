// For tests and fuzzers that make a PKI in process: a party of it (a key and its certificate) issued by
// a CA party, or self-signed when there is none, valid from one day back to ten years ahead.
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

}  // namespace nvx::pki::test

#endif  // NVX_PEERS_PKI_TESTS_TEST_PARTY_H
