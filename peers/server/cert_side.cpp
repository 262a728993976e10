/*
 * Loads the certificates and keys for the certificate login, then hands out certificates that
 * several holders can keep at once. LoadCertificateSide fills the struct without taking the mutex,
 * so it has to finish before other threads use it. The functions after it lock the mutex around
 * the foreign and uploaded certificates and rely on OpenSSL's reference count for sharing.
 */
#include "cert_side.h"

#include "files.h"
#include "issue.h"

namespace sim {

namespace pki = nvx::pki;

bool LoadCertificateSide(const std::string &folder, AccountBook &accounts, CertificateSide *side, std::string *why) {
  side->folder = folder;
  std::string bytes;
  if (!pki::ReadWholeFile(pki::JoinPath(folder, pki::kCaCertificateFile), &bytes) ||
      (side->ca = pki::ParseCertificatePem(bytes)) == nullptr) {
    *why = std::string("no usable ") + pki::kCaCertificateFile + " in " + folder;
    return false;
  }
  if (pki::ReadWholeFile(pki::JoinPath(folder, pki::kServerCertificateFile), &bytes)) {
    if (!pki::LoadServerCredentials(folder, &side->credentials, why)) return false;
    side->hasCredentials = true;
  }
  for (const auto &account : accounts.All()) {
    // Two accounts may name the same client: its files are read for the first and skipped for the
    // second.
    if (!account->certificateLogin || side->clients.count(account->clientName) != 0) continue;
    pki::KnownClient client;
    if (!pki::LoadKnownClient(folder, account->clientName, &client, why)) return false;
    side->clients.emplace(account->clientName, std::move(client));
  }
  return true;
}

X509 *ForeignCertificate(CertificateSide &side) {
  std::lock_guard<std::mutex> lock(side.mutex);
  if (side.foreign == nullptr) {
    pki::PrivateKey caKey = pki::GenerateKey();
    pki::Certificate ca = pki::IssueCertificate(caKey.get(), pki::Subject{"another CA", pki::Role::kCa}, nullptr, nullptr);
    side.foreignKey = pki::GenerateKey();
    // On failure foreign stays null, so the next call tries again with a new CA key.
    if (ca != nullptr && side.foreignKey != nullptr) {
      side.foreign = pki::IssueCertificate(side.foreignKey.get(), pki::Subject{"nvx-sim", pki::Role::kServer},
                                           caKey.get(), ca.get());
    }
  }
  return side.foreign.get();
}

pki::Certificate UploadedCertificate(CertificateSide &side, const std::string &account) {
  std::lock_guard<std::mutex> lock(side.mutex);
  const auto it = side.uploaded.find(account);
  // The extra reference is taken under the lock, so an upload that replaces this entry later
  // cannot free the certificate while the caller holds it.
  return it == side.uploaded.end() ? nullptr : ShareCertificate(it->second.get());
}

void KeepUploadedCertificate(CertificateSide &side, const std::string &account, X509 *cert) {
  pki::Certificate shared = ShareCertificate(cert);
  std::lock_guard<std::mutex> lock(side.mutex);
  side.uploaded[account] = std::move(shared);
}

pki::Certificate ShareCertificate(X509 *cert) {
  // X509_up_ref adds an owner to the same object and copies nothing; if it fails there is no
  // reference to hand over, hence null.
  if (cert == nullptr || X509_up_ref(cert) != 1) return nullptr;
  return pki::Certificate(cert);
}

}  // namespace sim
