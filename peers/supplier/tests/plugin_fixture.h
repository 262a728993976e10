// A fresh plug-in folder per test over one PKI made for the run: a CA with a server and clients, a
// foreign CA, and certificates out of date. The entry points are called as the engine calls them.
#ifndef NVX_PEERS_SUPPLIER_TESTS_PLUGIN_FIXTURE_H
#define NVX_PEERS_SUPPLIER_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "issue.h"
#include "pki.h"

namespace nvx::refca::test {

struct Party {
  pki::PrivateKey key;
  pki::Certificate cert;
};

struct TestPki {
  Party ca;
  Party server;
  Party client;
  Party otherClient;   // another client of the same CA
  Party rsaClient;     // a client with an RSA key (deterministic signatures)
  Party foreignCa;
  Party foreignServer; // a server of the foreign CA
  Party expiredServer;
  Party futureServer;
};

// Made once, on first use.
TestPki &Pki();

constexpr char kPassword[] = "old password";
constexpr char kProofKey[] = "c2VjcmV0IGtleSB0ZXh0IGZvciBwcm9vZnM=";

// A plug-in's yes/no result.
inline bool Yes(int result) { return (result & 0xff) != 0; }

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fills the folder: client.crt and client.p8 of client (under password), ca.crt, proof.key, and
  // server.crt when withServerCertificate.
  void WriteFolder(const Party &client, const std::string &password, bool withServerCertificate);
  // InitializeSession on the folder; asserts success.
  void Open(const char *password = kPassword);
  // ClearSession, then Open: a session reads the folder's files when it opens, and only then.
  void Reopen(const char *password = kPassword);

  std::string File(const char *name) const;  // the bytes of a file of the folder ("" when missing)
  void Put(const char *name, const std::string &bytes) const;
  bool Exists(const char *name) const;

  std::filesystem::path folder;
  char error[512] = {};
};

}  // namespace nvx::refca::test

#endif  // NVX_PEERS_SUPPLIER_TESTS_PLUGIN_FIXTURE_H
