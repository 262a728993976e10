// The reference plug-in NVX_refca and the reference crypto library xSafeEngine, compiled in with
// coverage, over what reaches them from the server through the engine: base64 decoding, xPEMDecode and
// xDecryptData (the server's proof), envelope opening (the server's envelope), DownLoadCertificate (the
// server's certificate text), the signature and certificate checks, and key loading (InitializeSession
// over a folder whose key, certificates and key text the input has mangled). Inputs start from genuine
// texts (made by the reference PKI at start) mutated by the input, or from the input's bytes. Every
// output buffer has exactly the size given and guard bytes after it; checked: nothing beyond the size is
// written, a true result leaves a NUL-terminated text within its buffer, an error text stays within its
// size, and a decoding reports no more bytes than its buffer holds.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "files.h"
#include "fuzz_support.h"
#include "issue.h"
#include "pki.h"
#include "supplier_plugin.h"
#include "tests/test_party.h"
#include "xsafe_results.h"

namespace {

namespace pki = nvx::pki;
namespace fs = std::filesystem;

constexpr char kPassword[] = "cert-pw";
constexpr char kKeyText[] = "proof-key-text-0123456789";

using nvx::pki::test::Party;

// Genuine texts of one PKI, made once: the plug-in's folder, and what a server would send.
struct World : pki::test::World {
  World() : pki::test::World("client", "nvx-sim", pki::Role::kServer) {}
  std::string folder;       // the session's folder, opened once
  std::string keyFolder;    // the folder InitializeSession reads mangled files from
  std::string clientKeyPem; // client.p8
  std::vector<std::string> texts;  // genuine server-side texts to mutate
};

World &W() {
  static World *w = new World;
  return *w;
}

void Write(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void WriteFolder(const std::string &folder) {
  World &w = W();
  fs::create_directories(folder);
  Write(pki::JoinPath(folder, pki::kClientCertificateFile), pki::CertificatePem(w.client.cert.get()));
  Write(pki::JoinPath(folder, pki::kClientKeyFile), w.clientKeyPem);
  Write(pki::JoinPath(folder, pki::kCaCertificateFile), pki::CertificatePem(w.ca.cert.get()));
  Write(pki::JoinPath(folder, pki::kServerCertificateFile), pki::CertificatePem(w.server.cert.get()));
  Write(pki::JoinPath(folder, pki::kProofKeyFile), std::string(kKeyText) + "\n");
}

// A text to feed: genuine, genuine with bytes changed, cut or extended, or the input's own bytes.
std::string Mangle(fuzz::Input &in, const std::string &genuine) {
  std::string text = genuine;
  switch (in.Byte() % 6) {
    case 0: return text;
    case 1: {
      const int edits = in.IntIn(1, 8);
      for (int i = 0; i < edits && !text.empty(); ++i) {
        text[static_cast<size_t>(in.IntIn(0, static_cast<int>(text.size()) - 1))] = static_cast<char>(in.Byte());
      }
      return text;
    }
    case 2: text.resize(static_cast<size_t>(in.IntIn(0, static_cast<int>(text.size())))); return text;
    case 3: return text + in.Bytes(64);
    case 4: return in.Text(W().texts, 5000);
    default: return in.Bytes(5000);
  }
}

using Buffer = fuzz::GuardedBuffer;

int OutSize(fuzz::Input &in) { return in.Bool() ? in.Size(4096) : 1024; }

void FuzzBase64(fuzz::Input &in) {
  const std::string text = Mangle(in, in.Pick(W().texts));
  Buffer out(in.Size(4096));
  const int length = in.Bool() ? static_cast<int>(text.size()) : in.IntIn(0, static_cast<int>(text.size()));
  const int n = nvx::crypto::Base64Decode(text.data(), length, out.bytes(), out.size());
  out.CheckGuard();
  FUZZ_CHECK(n <= out.size());
  if (n >= 0) {
    // What decodes encodes back to the same text when the text was canonical.
    Buffer again(nvx::crypto::Base64EncodedLength(n) + 1);
    const int m = nvx::crypto::Base64Encode(out.bytes(), n, again.data(), again.size());
    again.CheckGuard();
    FUZZ_CHECK(m >= 0 && m <= again.size());
  }
}

void FuzzPemDecode(fuzz::Input &in) {
  const std::string text = Mangle(in, in.Pick(W().texts));
  Buffer out(in.Size(512));
  int outSize = out.size();
  const int length = in.Bool() ? static_cast<int>(text.size()) : in.IntIn(-1, static_cast<int>(text.size()));
  const int result = xPEMDecode(text.c_str(), length, out.bytes(), &outSize);
  out.CheckGuard();
  if (result != XSAFE_OK) FUZZ_CHECK(outSize == 0);
  FUZZ_CHECK(outSize >= 0 && outSize <= out.size());
}

void FuzzDecrypt(fuzz::Input &in) {
  // The server's proof as the engine hands it over: decoded bytes, their count, the kind-2 key text.
  std::string proof = Mangle(in, pki::EncipherForKeyText("chal1234", kKeyText));
  std::vector<unsigned char> decoded(256);
  int count = static_cast<int>(decoded.size());
  xPEMDecode(proof.c_str(), static_cast<int>(proof.size()), decoded.data(), &count);
  if (in.Byte() % 8 == 0) {
    const std::string raw = in.Bytes(256);
    std::memcpy(decoded.data(), raw.data(), raw.size());
    count = static_cast<int>(raw.size());
  }
  FUZZ_CHECK(count >= 0 && count <= 256);
  Buffer plain(in.Size(512));
  int plainSize = plain.size();
  const std::string key = in.Bool() ? std::string(kKeyText) : fuzz::AsText(in.Text({kKeyText, ""}, 200));
  const int result = xDecryptData(decoded.data(), count, plain.bytes(), &plainSize, key.c_str());
  plain.CheckGuard();
  if (result == XSAFE_OK) plain.CheckText();
  FUZZ_CHECK(plainSize >= 0 && plainSize <= plain.size());
}

void FuzzEnvelope(fuzz::Input &in) {
  World &w = W();
  std::string sealed;
  pki::SealEnvelope(in.Byte() % 4 == 0 ? w.stranger.cert.get() : w.client.cert.get(),
                    fuzz::AsText(in.Text({"12345678PAYLOAD", std::string(2000, 'P')}, 3000)), &sealed);
  const std::string text = Mangle(in, sealed);
  Buffer out(OutSize(in));
  int outSize = out.size();
  Buffer error(in.Bool() ? 512 : in.Size(600));
  const int length = in.Byte() % 8 == 0 ? in.IntIn(0, static_cast<int>(text.size())) : static_cast<int>(text.size());
  const int kind = in.Byte() % 8 == 0 ? in.IntIn(-1, 3) : 2;
  const int result = Envelope(kind, text.c_str(), length, out.data(), &outSize, error.data(), error.size());
  out.CheckText();
  error.CheckText();
  if ((result & 0xFF) != 0) FUZZ_CHECK(outSize >= 0 && outSize < out.size());
}

void FuzzDownload(fuzz::Input &in) {
  World &w = W();
  const std::string genuine = pki::CertificateText((in.Bool() ? w.server : w.stranger).cert.get());
  const std::string text = Mangle(in, genuine);
  Buffer error(in.Bool() ? 512 : in.Size(600));
  const int length = in.Byte() % 8 == 0 ? in.IntIn(0, static_cast<int>(text.size())) : static_cast<int>(text.size());
  DownLoadCertificate(text.c_str(), length, error.data(), error.size());
  error.CheckText();
}

void FuzzChecks(fuzz::Input &in) {
  World &w = W();
  Buffer error(in.Bool() ? 512 : in.Size(600));
  switch (in.Byte() % 4) {
    case 0: {
      const std::string item = Mangle(in, pki::CertificateFingerprint(w.server.cert.get()));
      CheckServiceCertValid(item.c_str(), error.data(), error.size());
      break;
    }
    case 1: {
      std::string signature;
      pki::SignText(w.server.key.get(), "chal1234", &signature);
      const std::string text = Mangle(in, signature);
      const std::string data = in.Bool() ? std::string("chal1234") : fuzz::AsText(in.Bytes(40));
      VerifySignData(data.c_str(), static_cast<int>(data.size()), text.c_str(), static_cast<int>(text.size()),
                     in.Pick(std::vector<int>{1, 0, 2, -1, INT_MAX}), error.data(), error.size());
      break;
    }
    case 2: {
      Buffer out(OutSize(in));
      GetcustCertDetail(out.data(), out.size(), in.IntIn(0, 3), error.data(), error.size());
      out.CheckText();
      break;
    }
    default: {
      Buffer out(OutSize(in));
      int outSize = out.size();
      int number = 0;
      const std::string data = fuzz::AsText(in.Bytes(64));
      SignData(data.c_str(), static_cast<int>(data.size()), out.data(), &outSize, &number, error.data(),
               error.size());
      out.CheckText();
      break;
    }
  }
  error.CheckText();
}

// Key loading: a folder whose files the input mangled, opened with the right or another password; the
// session is reopened on the genuine folder afterwards.
void FuzzKeyLoading(fuzz::Input &in) {
  World &w = W();
  WriteFolder(w.keyFolder);
  static const char *const kFiles[] = {pki::kClientKeyFile, pki::kClientCertificateFile, pki::kCaCertificateFile,
                                       pki::kProofKeyFile};
  const char *name = kFiles[in.Byte() % 4];
  std::string genuine;
  pki::ReadWholeFile(pki::JoinPath(w.keyFolder, name), &genuine);
  std::string mangled = Mangle(in, genuine);
  if (mangled == genuine && std::strcmp(name, pki::kClientKeyFile) == 0) mangled.clear();  // spare the KDF
  Write(pki::JoinPath(w.keyFolder, name), mangled);
  Buffer message(in.Bool() ? 512 : in.Size(600));
  const std::string password = in.Bool() ? std::string(kPassword) : fuzz::AsText(in.Text({kPassword, ""}, 100));
  InitializeSession(w.keyFolder.c_str(), password.c_str(), message.data(), message.size());
  message.CheckText();
  char again[512] = {};
  FUZZ_CHECK((InitializeSession(w.folder.c_str(), kPassword, again, sizeof again) & 0xFF) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  World &w = W();
  const std::string base = (fs::temp_directory_path() / ("nvx-fuzz-refca-" + std::to_string(::getpid()))).string();
  w.folder = base + "/session";
  w.keyFolder = base + "/keys";
  w.clientKeyPem = pki::EncryptedKeyPem(w.client.key.get(), kPassword);
  WriteFolder(w.folder);
  std::string signature;
  pki::SignText(w.server.key.get(), "chal1234", &signature);
  std::string sealed;
  pki::SealEnvelope(w.client.cert.get(), "12345678PAYLOAD", &sealed);
  w.texts = {pki::CertificateText(w.server.cert.get()), pki::EncipherForKeyText("chal1234", kKeyText), signature,
             sealed, pki::Base64("chal1234"), "====", "QQ==", "QQ", "", "A"};
  char message[512] = {};
  if ((InitializeSession(w.folder.c_str(), kPassword, message, sizeof message) & 0xFF) == 0) {
    std::fprintf(stderr, "the reference plug-in's session did not open: %s\n", message);
    std::abort();
  }
  static std::string keep;
  keep = base;
  std::atexit([] {
    ClearSession();
    std::error_code ignored;
    fs::remove_all(keep, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const int rounds = in.IntIn(1, 4);
  for (int i = 0; i < rounds && !in.Empty(); ++i) {
    switch (in.Byte() % 12) {
      case 0: case 1: FuzzBase64(in); break;
      case 2: FuzzPemDecode(in); break;
      case 3: case 4: FuzzDecrypt(in); break;
      case 5: case 6: FuzzEnvelope(in); break;
      case 7: case 8: FuzzDownload(in); break;
      case 9: case 10: FuzzChecks(in); break;
      default: FuzzKeyLoading(in); break;
    }
  }
  return 0;
}
