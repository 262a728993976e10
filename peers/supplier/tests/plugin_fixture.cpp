/*
 * Builds the certificates and folders that the plug-in's tests run on. The PKI is made once per
 * process and shared, while each test gets its own folder, filled from that PKI with a client's
 * files, the CA and the key text. SetUp and TearDown also close the plug-in's session and clear
 * the password-change fault, because both outlive a single test. A test that alters the folder has
 * to reopen the session to make the change seen.
 */
#include "plugin_fixture.h"

#include <unistd.h>

#include <fstream>

#include "files.h"
#include "peers/supplier/password_change.h"
#include "supplier_plugin.h"

namespace nvx::refca::test {
namespace {

// The times are seconds relative to the moment of issue. Without a ca, null goes in for the
// issuer's key and certificate, which is how the two CAs are made.
Party Make(const std::string &cn, pki::Role role, const Party *ca, pki::KeyKind kind = pki::KeyKind::kEcP256,
           long notBefore = -86400, long notAfter = 86400L * 30) {
  Party p;
  p.key = pki::GenerateKey(kind);
  pki::Subject subject{cn, role, notBefore, notAfter};
  p.cert = pki::IssueCertificate(p.key.get(), subject, ca ? ca->key.get() : nullptr, ca ? ca->cert.get() : nullptr);
  return p;
}

}  // namespace

TestPki &Pki() {
  // The object is kept through a pointer and not deleted, so it stays usable until the process
  // ends. Each CA is made before the certificates it issues.
  static TestPki *pki = [] {
    auto *p = new TestPki;
    p->ca = Make("Test CA", pki::Role::kCa, nullptr);
    p->server = Make("nvx-sim", pki::Role::kServer, &p->ca);
    p->client = Make("alice", pki::Role::kClient, &p->ca);
    p->otherClient = Make("bob", pki::Role::kClient, &p->ca);
    p->rsaClient = Make("carol", pki::Role::kClient, &p->ca, pki::KeyKind::kRsa2048);
    p->foreignCa = Make("Foreign CA", pki::Role::kCa, nullptr);
    p->foreignServer = Make("nvx-sim", pki::Role::kServer, &p->foreignCa);
    // Valid from ten days ago until one minute ago.
    p->expiredServer = Make("nvx-sim", pki::Role::kServer, &p->ca, pki::KeyKind::kEcP256, -86400 * 10, -60);
    p->futureServer = Make("nvx-sim", pki::Role::kServer, &p->ca, pki::KeyKind::kEcP256, 86400, 86400 * 10);
    return p;
  }();
  return *pki;
}

void PluginTest::SetUp() {
  static int counter = 0;
  // The process number keeps test programs running at the same time apart, the counter the tests
  // of one program.
  folder = std::filesystem::temp_directory_path() /
           ("nvx_refca_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ClearSession();
  SetPasswordChangeFault(ChangeStep::kNone, ChangeFault::kFail);
  WriteFolder(Pki().client, kPassword, true);
}

void PluginTest::TearDown() {
  ClearSession();
  SetPasswordChangeFault(ChangeStep::kNone, ChangeFault::kFail);
  std::filesystem::remove_all(folder);
}

void PluginTest::WriteFolder(const Party &client, const std::string &password, bool withServerCertificate) {
  Put(pki::kClientCertificateFile, pki::CertificatePem(client.cert.get()));
  Put(pki::kClientKeyFile, pki::EncryptedKeyPem(client.key.get(), password));
  Put(pki::kCaCertificateFile, pki::CertificatePem(Pki().ca.cert.get()));
  Put(pki::kProofKeyFile, std::string(kProofKey) + "\n");
  // Removed first, so that a folder filled earlier loses its server certificate when none is
  // wanted.
  std::filesystem::remove(folder / pki::kServerCertificateFile);
  if (withServerCertificate) Put(pki::kServerCertificateFile, pki::CertificatePem(Pki().server.cert.get()));
}

void PluginTest::Open(const char *password) {
  char message[512] = {};
  ASSERT_TRUE(Yes(InitializeSession(folder.string().c_str(), password, message, sizeof message))) << message;
}

void PluginTest::Reopen(const char *password) {
  ClearSession();
  Open(password);
}

std::string PluginTest::File(const char *name) const {
  std::string bytes;
  // The result is ignored; a missing file leaves bytes empty, which is what the tests compare
  // with.
  pki::ReadWholeFile((folder / name).string(), &bytes);
  return bytes;
}

void PluginTest::Put(const char *name, const std::string &bytes) const {
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // plug-in reads it. Binary mode keeps line breaks as given.
  std::ofstream((folder / name).string(), std::ios::binary) << bytes;
}

bool PluginTest::Exists(const char *name) const { return std::filesystem::exists(folder / name); }

}  // namespace nvx::refca::test
