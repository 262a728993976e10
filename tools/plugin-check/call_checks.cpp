#include "call_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "file_digest.h"
#include "host_platform.h"
#include "platform.h"
#include "report.h"
#include "supplier_plugin.h"

namespace plugincheck {
namespace {

// Bytes after every output buffer that the plug-in must leave alone.
constexpr int kGuardSize = 32;
constexpr unsigned char kGuardByte = 0xA5;
// A size well above what the engine passes, for "large".
constexpr int kLargeSize = 8192;
// Data the checks sign and seal (any text without '|'; the engine signs up to 31 characters).
constexpr char kSignSource[] = "nvx-plugin-check 0123456789abc";
constexpr char kEnvelopeText[] = "12345678plug-in-check-password";

// An output buffer of size bytes, cleared as the engine clears it, followed by guard bytes.
class Guarded {
 public:
  explicit Guarded(int size) : size_(size), bytes_(static_cast<size_t>(size + kGuardSize), 0) {
    std::memset(bytes_.data() + size, kGuardByte, kGuardSize);
  }
  char *Data() { return reinterpret_cast<char *>(bytes_.data()); }
  int Size() const { return size_; }
  // How many bytes past the size were written (up to the last guard byte changed).
  int Overrun() const {
    for (int i = kGuardSize - 1; i >= 0; --i) {
      if (bytes_[static_cast<size_t>(size_ + i)] != kGuardByte) return i + 1;
    }
    return 0;
  }
  bool Terminated() const { return size_ > 0 && std::memchr(bytes_.data(), 0, static_cast<size_t>(size_)) != nullptr; }
  std::string Text() const {
    const size_t n = static_cast<size_t>(size_);
    const void *nul = std::memchr(bytes_.data(), 0, n);
    return std::string(reinterpret_cast<const char *>(bytes_.data()),
                       nul == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes_.data()));
  }

 private:
  int size_;
  std::vector<unsigned char> bytes_;
};

std::string Shown(const std::string &gbk) {
  std::string text = host::GbkToUtf8(gbk);
  if (text.size() > 90) text = text.substr(0, 87) + "...";
  for (char &c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return "\"" + text + "\"";
}

// A secret (the kind-2 key text) as a report shows it: its length and a short hash, never the text.
std::string ShownSecret(const std::string &secret) {
  return "a key text of " + std::to_string(secret.size()) + " bytes (SHA-256 " + Sha256Hex(secret).substr(0, 8) + "...)";
}

// The result of one check: the first failure stands; warnings only while nothing failed.
class Verdict {
 public:
  explicit Verdict(std::string id) : id_(std::move(id)) { EmitBegin(id_); }
  void Fail(const std::string &seen, const std::string &contract) {
    if (status_ == Status::kFail) return;
    status_ = Status::kFail;
    seen_ = seen;
    contract_ = contract;
  }
  void Warn(const std::string &seen, const std::string &contract) {
    if (status_ != Status::kPass) return;
    status_ = Status::kWarn;
    seen_ = seen;
    contract_ = contract;
  }
  // Skipped, unless something failed already.
  void Skip(const std::string &why) {
    if (status_ == Status::kFail) return;
    status_ = Status::kSkip;
    seen_ = why;
  }
  bool Failed() const { return status_ == Status::kFail; }
  // Emits the result: what was seen on success is passSeen.
  void Done(const std::string &passSeen) {
    Emit(status_, id_, status_ == Status::kPass ? passSeen : seen_, contract_);
  }

  // A buffer after a call: nothing past its size, its text NUL-terminated within it.
  void Buffer(const Guarded &b, const std::string &call, const char *what) {
    if (b.Overrun() > 0) {
      Fail(call + " wrote " + std::to_string(b.Overrun()) + " byte(s) past the " + std::to_string(b.Size()) +
               "-byte " + what,
           "nothing is written beyond the size given, and nothing into a buffer of size 0");
    } else if (b.Size() > 0 && !b.Terminated()) {
      Fail(call + " left the " + std::to_string(b.Size()) + "-byte " + what + " without a NUL",
           "every text ends with a NUL within its buffer");
    }
  }
  // A truth value as the engine reads it (its low byte).
  bool Truth(int value, const std::string &call) {
    const bool truth = (value & 0xff) != 0;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(value));
    if (value != 0 && !truth) {
      Fail(call + " answered " + hex + ", which the engine reads as false",
           "true is a non-zero low byte: answer 1 for true, 0 for false");
    } else if (value != 0 && value != 1) {
      Warn(call + " answered " + hex, "the engine reads only the low byte of a truth value; answer 1 for true");
    }
    return truth;
  }
  // A failure without a reason in the message buffer.
  void Reason(bool truth, const Guarded &message, const std::string &call) {
    if (!truth && message.Size() > 1 && message.Text().empty()) {
      Fail(call + " failed and left its message buffer empty", "on failure a plug-in writes its reason into the message buffer");
    }
  }

 private:
  std::string id_;
  Status status_ = Status::kPass;
  std::string seen_;
  std::string contract_;
};

// A text fit for one '|' field of a record: no '|', no '#' and no line break.
bool FitsField(const std::string &text, std::string *bad) {
  for (char c : text) {
    if (c == '|' || c == '#' || c == '\r' || c == '\n') {
      *bad = c == '|' ? "'|'" : c == '#' ? "'#'" : "a line break";
      return false;
    }
  }
  return true;
}

struct Plugin {
  nvx::platform::ModuleHandle module = nullptr;
  GetSupplierInfoFn GetSupplierInfo = nullptr;
  InitializeSessionFn InitializeSession = nullptr;
  ClearSessionFn ClearSession = nullptr;
  ChangePasswordFn ChangePassword = nullptr;
  GetcustCertDetailFn GetcustCertDetail = nullptr;
  CheckServiceCertValidFn CheckServiceCertValid = nullptr;
  SignDataFn SignData = nullptr;
  VerifySignDataFn VerifySignData = nullptr;
  EnvelopeFn Envelope = nullptr;
  DownLoadCertificateFn DownLoadCertificate = nullptr;
  UpTransCertificateFn UpTransCertificate = nullptr;
};

template <typename Fn>
void Bind(const Plugin &p, const char *name, Fn *slot) {
  *slot = reinterpret_cast<Fn>(nvx::platform::FindEntryPoint(p.module, name));
}

// The sizes a buffer is tried with, for a text of length n that fits the engine's size.
std::vector<int> SizesFor(int n, int engineSize) {
  std::vector<int> sizes = {0, 1};
  if (n > 1) sizes.push_back(n);  // one short
  sizes.push_back(n + 1);         // just enough
  sizes.push_back(engineSize);
  sizes.push_back(kLargeSize);
  return sizes;
}

std::string Call(const char *name, int size) { return std::string(name) + "(size " + std::to_string(size) + ")"; }

}  // namespace

class CallRunner {
 public:
  explicit CallRunner(const CallJob &job) : job_(job) {}

  int Run() {
    for (const std::string &lib : job_.preload) {
      std::string why;
      host::OpenLibrary(lib, &why);
    }
    p_.module = nvx::platform::LoadModuleForActivation(job_.module.c_str());
    if (p_.module == nullptr) {
      Emit(Status::kSkip, job_.group + ".load", "the module does not load in the child");
      EmitEnd();
      return 3;
    }
    Bind(p_, "GetSupplierInfo", &p_.GetSupplierInfo);
    Bind(p_, "InitializeSession", &p_.InitializeSession);
    Bind(p_, "ClearSession", &p_.ClearSession);
    Bind(p_, "ChangePassword", &p_.ChangePassword);
    Bind(p_, "GetcustCertDetail", &p_.GetcustCertDetail);
    Bind(p_, "CheckServiceCertValid", &p_.CheckServiceCertValid);
    Bind(p_, "SignData", &p_.SignData);
    Bind(p_, "VerifySignData", &p_.VerifySignData);
    Bind(p_, "Envelope", &p_.Envelope);
    Bind(p_, "DownLoadCertificate", &p_.DownLoadCertificate);
    Bind(p_, "UpTransCertificate", &p_.UpTransCertificate);
    for (const CallGroup &g : CallGroups()) {
      if (job_.group == g.name) (this->*g.run)();
    }
    EmitEnd();
    // The module is left loaded: the process ends here, as a host's would, without a ClearSession.
    return 0;
  }

 // The groups' functions (CallGroups names them).
  // After each wrong password the right one, when given: a security module that counts wrong attempts
  // (a token that locks after three) starts counting again, so that the checks never lock it.
  void RightPasswordAgain() {
    if (job_.password.empty()) return;
    char message[NVX_SUPPLIER_ERROR_SIZE] = {};
    p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), message, sizeof message);
  }

  // Opens the session for a group that needs one; false (with a skip line) when it does not open.
  bool Open(const std::string &group) {
    Guarded message(NVX_SUPPLIER_ERROR_SIZE);
    EmitBegin(group + ".setup");
    const int r = p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), message.Data(), message.Size());
    if ((r & 0xff) == 0) {
      Emit(Status::kSkip, group + ".setup", "InitializeSession did not open a session: " + Shown(message.Text()));
      return false;
    }
    Emit(Status::kPass, group + ".setup", "session open");
    return true;
  }

  void Info() {
    Verdict v("GetSupplierInfo");
    Guarded record(NVX_SUPPLIER_INFO_SIZE);
    p_.GetSupplierInfo(record.Data());
    if (record.Overrun() > 0) {
      v.Fail("wrote " + std::to_string(record.Overrun()) + " byte(s) past its 244-byte record",
             "GetSupplierInfo writes only the 244 bytes of its record");
    }
    int32_t bitmap = 0;
    std::memcpy(&bitmap, record.Data() + NVX_SUPPLIER_INFO_BITMAP_OFFSET, sizeof bitmap);
    char seen[96];
    std::snprintf(seen, sizeof seen, "reportedBitmap 0x%X", static_cast<unsigned>(bitmap));
    std::string methods;
    for (int method : job_.methods) {
      methods += (methods.empty() ? "" : ", ") + std::to_string(method);
      const bool covers = method >= 1 && method <= 31 && (static_cast<uint32_t>(bitmap) & (uint32_t{1} << (method - 1))) != 0;
      if (!covers) {
        v.Fail(std::string(seen) + " lacks the bit of login method " + std::to_string(method),
               "reportedBitmap (int32 at offset 4) has bit (method - 1) of every login method the configuration gives the plug-in");
      }
    }
    v.Done(std::string(seen) + " covers login method" + (job_.methods.size() > 1 ? "s " : " ") + methods +
           "; nothing past its 244 bytes");
  }

  void Session() {
    {
      Verdict v("InitializeSession.refusal");
      const std::string wrong = job_.password + "-not-the-password";
      int longest = 0;
      for (int size : {NVX_SUPPLIER_ERROR_SIZE, 0, 1, -1}) {
        const int s = size < 0 ? longest + 1 : size;  // -1: just enough for the message seen first
        Guarded message(s);
        const int r = p_.InitializeSession(job_.folder.c_str(), wrong.c_str(), message.Data(), s);
        RightPasswordAgain();
        const std::string call = Call("InitializeSession with a wrong password, message", s);
        if (v.Truth(r, call)) {
          v.Fail(call + " answered true", "a wrong password is refused: false, with the reason in the message");
        }
        v.Buffer(message, call, "message");
        v.Reason((r & 0xff) != 0, message, call);
        if (size == NVX_SUPPLIER_ERROR_SIZE) longest = static_cast<int>(message.Text().size());
        if (size == NVX_SUPPLIER_ERROR_SIZE && !v.Failed()) first_ = message.Text();
      }
      v.Done("false with " + Shown(first_) + " at message sizes 512, 0, 1 and " + std::to_string(longest + 1));
    }
    Verdict v("InitializeSession.open");
    if (job_.password.empty()) {
      v.Skip("no certificate password given (--password-file)");
      v.Done("");
      return;
    }
    for (int s : {0, 1, NVX_SUPPLIER_ERROR_SIZE}) {
      Guarded message(s);
      const int r = p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), message.Data(), s);
      const std::string call = Call("InitializeSession with the password, message", s);
      if (!v.Truth(r, call) && !v.Failed()) {
        v.Fail(call + " answered false: " + Shown(message.Text()), "the right password opens the session: true");
      }
      v.Buffer(message, call, "message");
    }
    v.Done("true with the password at message sizes 0, 1 and 512");
  }

  // GetcustCertDetail of one kind at every size; the text seen at the engine's size in *text. The key
  // text of kind 2 is a secret: shown by its length and hash only.
  void DetailKind(int kind, int engineSize, const char *id) {
    Verdict v(id);
    const auto shown = [kind](const std::string &text) { return kind == NVX_CERT_DETAIL_KEY ? ShownSecret(text) : Shown(text); };
    std::string text;
    {
      Guarded out(engineSize);
      Guarded error(NVX_SUPPLIER_ERROR_SIZE);
      const std::string call = "GetcustCertDetail(kind " + std::to_string(kind) + ", size " + std::to_string(engineSize) + ")";
      const int r = p_.GetcustCertDetail(out.Data(), engineSize, kind, error.Data(), error.Size());
      if (!v.Truth(r, call) && !v.Failed()) v.Fail(call + " answered false: " + Shown(error.Text()), "true with the text in out");
      v.Buffer(out, call, "out");
      v.Buffer(error, call, "error");
      text = out.Text();
    }
    std::string bad;
    if (!v.Failed() && !FitsField(text, &bad)) {
      v.Fail("the text " + shown(text) + " holds " + bad, "the text travels in one '|' field: no '|', no '#', no line break");
    }
    for (int s : SizesFor(static_cast<int>(text.size()), engineSize)) {
      Guarded out(s);
      Guarded error(NVX_SUPPLIER_ERROR_SIZE);
      const std::string call = "GetcustCertDetail(kind " + std::to_string(kind) + ", size " + std::to_string(s) + ")";
      const int r = p_.GetcustCertDetail(s == 0 ? out.Data() : out.Data(), s, kind, error.Data(), error.Size());
      const bool truth = v.Truth(r, call);
      v.Buffer(out, call, "out");
      v.Buffer(error, call, "error");
      v.Reason(truth, error, call);
      if (truth && s > static_cast<int>(text.size()) && out.Text() != text && !v.Failed()) {
        v.Fail(call + " gave " + shown(out.Text()) + ", not the text of size " + std::to_string(engineSize),
               "the same text whatever the size, when it fits");
      }
    }
    v.Done(shown(text) + (kind == NVX_CERT_DETAIL_KEY ? "" : " (" + std::to_string(text.size()) + " bytes)") +
           "; sizes 0, 1, one short, just enough, " +
           std::to_string(engineSize) + " and " + std::to_string(kLargeSize) + " within bounds");
  }

  void Detail() {
    if (!Open("detail")) return;
    DetailKind(NVX_CERT_DETAIL_CUSTOMER, NVX_SUPPLIER_DETAIL_SIZE, "GetcustCertDetail.kind1");
    DetailKind(NVX_CERT_DETAIL_KEY, NVX_SUPPLIER_KEY_SIZE, "GetcustCertDetail.kind2");
    Verdict v("GetcustCertDetail.errors");
    for (int s : {NVX_SUPPLIER_ERROR_SIZE, 0, 1}) {
      Guarded out(NVX_SUPPLIER_DETAIL_SIZE);
      Guarded error(s);
      const std::string call = Call("GetcustCertDetail(kind 99), error", s);
      const int r = p_.GetcustCertDetail(out.Data(), out.Size(), 99, error.Data(), s);
      const bool truth = v.Truth(r, call);
      v.Buffer(error, call, "error");
      v.Buffer(out, call, "out");
      v.Reason(truth, error, call);
    }
    v.Done("an unknown kind stays within its error buffer at sizes 512, 0 and 1");
  }

  void ServerCert() {
    if (!Open("server-cert")) return;
    Verdict v("CheckServiceCertValid");
    const char item[] = "nvx-plugin-check-names-no-certificate";
    int answer = 0;
    for (int s : {NVX_SUPPLIER_ERROR_SIZE, 0, 1}) {
      Guarded error(s);
      const std::string call = Call("CheckServiceCertValid(a made-up item), error", s);
      answer = p_.CheckServiceCertValid(item, error.Data(), s);
      if (answer > 0) v.Fail(call + " answered " + std::to_string(answer), "valid (> 0) only for the server certificate it holds");
      v.Buffer(error, call, "error");
    }
    v.Done("a made-up item is not valid (" + std::to_string(answer) + "); error buffer within bounds at 512, 0 and 1");
  }

  // UpTransCertificate at the engine's size; its text in *text (empty on failure, with the verdict failed).
  bool OwnCertificate(Verdict &v, std::string *text) {
    Guarded out(NVX_SUPPLIER_UPLOAD_SIZE);
    Guarded error(NVX_SUPPLIER_ERROR_SIZE);
    int size = out.Size();
    const int r = p_.UpTransCertificate(out.Data(), &size, error.Data(), error.Size());
    const std::string call = Call("UpTransCertificate", NVX_SUPPLIER_UPLOAD_SIZE);
    const bool truth = v.Truth(r, call);
    v.Buffer(out, call, "out");
    v.Buffer(error, call, "error");
    if (!truth) {
      v.Skip("UpTransCertificate refuses (" + Shown(error.Text()) + "): no upload of the client certificate is possible");
      return false;
    }
    *text = out.Text();
    return true;
  }

  void Upload() {
    if (!Open("upload")) return;
    Verdict v("UpTransCertificate");
    std::string text;
    if (OwnCertificate(v, &text)) {
      std::string bad;
      if (text.empty()) v.Warn("an empty certificate text", "an empty text uploads nothing: the server cannot learn the certificate");
      if (!FitsField(text, &bad)) v.Fail("the text holds " + bad, "the text travels in '|' fields: no '|', no '#', no line break");
      for (int s : SizesFor(static_cast<int>(text.size()), NVX_SUPPLIER_UPLOAD_SIZE)) {
        Guarded out(s);
        Guarded error(NVX_SUPPLIER_ERROR_SIZE);
        int size = s;
        const std::string call = Call("UpTransCertificate", s);
        const bool truth = v.Truth(p_.UpTransCertificate(out.Data(), &size, error.Data(), error.Size()), call);
        v.Buffer(out, call, "out");
        v.Buffer(error, call, "error");
        v.Reason(truth, error, call);
        if (truth && s > static_cast<int>(text.size()) && out.Text() != text && !v.Failed()) {
          v.Fail(call + " gave another text than at size 2048", "the same text whatever the size, when it fits");
        }
      }
    }
    v.Done(std::to_string(text.size()) + " bytes; sizes 0, 1, one short, just enough, 2048 and " + std::to_string(kLargeSize) +
           " within bounds");
  }

  // Hands the plug-in its own client certificate as the server's, so that its own VerifySignData and
  // Envelope can check what it signs and seals. False with *why when it does not take it.
  bool TrustOwnCertificate(std::string *why) {
    Verdict quiet("setup.own-certificate");
    std::string text;
    if (!OwnCertificate(quiet, &text)) {
      *why = "UpTransCertificate gave no certificate";
      quiet.Skip(*why);
      quiet.Done("");
      return false;
    }
    Guarded error(NVX_SUPPLIER_ERROR_SIZE);
    const int r = p_.DownLoadCertificate(text.c_str(), static_cast<int>(text.size()), error.Data(), error.Size());
    if ((r & 0xff) == 0) {
      *why = "it does not take its own certificate as the server's (" + Shown(error.Text()) +
             "), so it cannot check its own output; the logins check it";
      quiet.Skip(*why);
      quiet.Done("");
      return false;
    }
    quiet.Done("its own certificate stands in for the server's");
    return true;
  }

  bool SignOnce(Verdict &v, int s, std::string *signature, int *number) {
    Guarded out(s);
    Guarded error(NVX_SUPPLIER_ERROR_SIZE);
    int size = s;
    int n = 0;
    // The data is not NUL-terminated: the plug-in must read exactly length bytes.
    std::vector<char> data(kSignSource, kSignSource + sizeof kSignSource - 1);
    data.push_back('X');
    const std::string call = Call("SignData", s);
    const bool truth = v.Truth(p_.SignData(data.data(), static_cast<int>(sizeof kSignSource - 1), out.Data(), &size, &n,
                                           error.Data(), error.Size()),
                               call);
    v.Buffer(out, call, "out");
    v.Buffer(error, call, "error");
    v.Reason(truth, error, call);
    if (truth) {
      *signature = out.Text();
      *number = n;
    } else {
      refusal_ = Shown(error.Text());
    }
    return truth;
  }

  void Sign() {
    if (!Open("sign")) return;
    std::string signature;
    int number = 0;
    {
      Verdict v("SignData.bounds");
      const bool signs = SignOnce(v, NVX_SUPPLIER_SIGNATURE_SIZE, &signature, &number);
      std::string bad;
      if (!v.Failed() && !FitsField(signature, &bad)) {
        v.Fail("the signature holds " + bad, "the signature travels in a '#' item of a '|' field");
      }
      for (int s : SizesFor(static_cast<int>(signature.size()), NVX_SUPPLIER_SIGNATURE_SIZE)) {
        std::string ignored;
        int n = 0;
        SignOnce(v, s, &ignored, &n);
      }
      if (!signs) v.Skip("SignData refuses to sign (" + refusal_ + "): modes 1 and 2 need a signature");
      v.Done(std::to_string(signature.size()) + "-byte signature, number " + std::to_string(number) +
             "; sizes 0, 1, one short, just enough, 1024 and " + std::to_string(kLargeSize) + " within bounds");
    }
    Verdict v("SignData.verifies");
    std::string why;
    if (signature.empty()) {
      v.Skip("no signature to check");
      v.Done("");
      return;
    } else if (!TrustOwnCertificate(&why)) {
      v.Skip(why);
    } else {
      const int length = static_cast<int>(sizeof kSignSource - 1);
      for (int s : {NVX_SUPPLIER_ERROR_SIZE, 0, 1}) {
        Guarded error(s);
        const std::string call = Call("VerifySignData(its own signature), error", s);
        const int r = p_.VerifySignData(kSignSource, length, signature.c_str(), static_cast<int>(signature.size()), number,
                                        error.Data(), s);
        if (!v.Truth(r, call) && !v.Failed()) {
          v.Fail("its own VerifySignData refused the signature SignData made: " + Shown(error.Text()),
                 "SignData's signature verifies with the certificate of the signing key");
        }
        v.Buffer(error, call, "error");
      }
      std::string other = kSignSource;
      other[0] = 'N';
      Guarded error(NVX_SUPPLIER_ERROR_SIZE);
      const int r = p_.VerifySignData(other.c_str(), length, signature.c_str(), static_cast<int>(signature.size()), number,
                                      error.Data(), error.Size());
      if (v.Truth(r, "VerifySignData(other data)")) {
        v.Fail("VerifySignData accepted the signature for other data", "a signature verifies only for the data signed");
      }
      v.Reason(false, error, "VerifySignData(other data)");
    }
    v.Done("its own VerifySignData accepts the signature and refuses it for other data");
  }

  void EnvelopeChecks() {
    if (!Open("envelope")) return;
    Verdict v("Envelope");
    std::string why;
    if (!TrustOwnCertificate(&why)) {
      v.Skip(why);
      v.Done("");
      return;
    }
    const int length = static_cast<int>(sizeof kEnvelopeText - 1);
    std::string sealed;
    {
      Guarded out(NVX_SUPPLIER_SIGNATURE_SIZE);
      Guarded error(NVX_SUPPLIER_ERROR_SIZE);
      int size = out.Size();
      const std::string call = Call("Envelope(kind 1)", NVX_SUPPLIER_SIGNATURE_SIZE);
      const bool truth = v.Truth(p_.Envelope(NVX_ENVELOPE_SEAL, kEnvelopeText, length, out.Data(), &size, error.Data(), error.Size()), call);
      v.Buffer(out, call, "out");
      v.Buffer(error, call, "error");
      if (!truth) {
        v.Skip("Envelope kind 1 refuses (" + Shown(error.Text()) + "): mode 2 needs envelopes");
        v.Done("");
        return;
      }
      sealed = out.Text();
    }
    std::string bad;
    if (!v.Failed() && !FitsField(sealed, &bad)) v.Fail("the sealed text holds " + bad, "the envelope travels in a '#' item");
    for (int s : SizesFor(static_cast<int>(sealed.size()), NVX_SUPPLIER_SIGNATURE_SIZE)) {
      Guarded out(s);
      Guarded error(NVX_SUPPLIER_ERROR_SIZE);
      int size = s;
      const std::string call = Call("Envelope(kind 1)", s);
      const bool truth = v.Truth(p_.Envelope(NVX_ENVELOPE_SEAL, kEnvelopeText, length, out.Data(), &size, error.Data(), error.Size()), call);
      v.Buffer(out, call, "out");
      v.Buffer(error, call, "error");
      v.Reason(truth, error, call);
    }
    std::string opened;
    if (!v.Failed()) {
      Guarded out(NVX_SUPPLIER_SIGNATURE_SIZE);
      Guarded error(NVX_SUPPLIER_ERROR_SIZE);
      int size = out.Size();
      const std::string call = Call("Envelope(kind 2)", NVX_SUPPLIER_SIGNATURE_SIZE);
      const bool truth = v.Truth(p_.Envelope(NVX_ENVELOPE_OPEN, sealed.c_str(), static_cast<int>(sealed.size()), out.Data(), &size,
                                             error.Data(), error.Size()),
                                 call);
      v.Buffer(out, call, "out");
      v.Buffer(error, call, "error");
      opened = out.Text();
      if (!v.Failed() && (!truth || opened != kEnvelopeText)) {
        v.Fail(truth ? "Envelope kind 2 opened what kind 1 sealed to " + Shown(opened) + ", not " + Shown(kEnvelopeText)
                     : "Envelope kind 2 did not open what kind 1 sealed: " + Shown(error.Text()),
               "kind 2 opens, with the client key, what kind 1 sealed for the client's certificate");
      }
    }
    v.Done(std::to_string(sealed.size()) + "-byte envelope opened back to its text; kind 1 within bounds at sizes 0, 1, one short, "
           "just enough, 1024 and " + std::to_string(kLargeSize));
  }

  void Download() {
    if (!Open("download")) return;
    Verdict v("DownLoadCertificate.refusal");
    const char text[] = "bm8gY2VydGlmaWNhdGU=";
    for (int s : {NVX_SUPPLIER_ERROR_SIZE, 0, 1}) {
      Guarded error(s);
      const std::string call = Call("DownLoadCertificate(a text that is no certificate), error", s);
      const int r = p_.DownLoadCertificate(text, static_cast<int>(sizeof text - 1), error.Data(), s);
      if (v.Truth(r, call)) v.Fail(call + " answered true", "only a certificate of the plug-in's CA is stored");
      v.Buffer(error, call, "error");
      v.Reason(false, error, call);
    }
    v.Done("a text that is no certificate is refused; error buffer within bounds at 512, 0 and 1");
  }

  void Clear() {
    if (!Open("clear")) return;
    Verdict v("ClearSession");
    p_.ClearSession();
    Guarded out(NVX_SUPPLIER_SIGNATURE_SIZE);
    Guarded error(NVX_SUPPLIER_ERROR_SIZE);
    int size = out.Size();
    int n = 0;
    const int r = p_.SignData(kSignSource, static_cast<int>(sizeof kSignSource - 1), out.Data(), &size, &n, error.Data(), error.Size());
    if (v.Truth(r, "SignData after ClearSession")) {
      v.Fail("SignData still signed after ClearSession", "ClearSession ends the session: signing needs a new InitializeSession");
    }
    v.Buffer(error, "SignData after ClearSession", "error");
    v.Done("returns; SignData after it fails: " + Shown(error.Text()));
  }

  void ChangePasswordChecks() {
    if (!Open("change-password")) return;
    Verdict v("ChangePassword");
    const std::string next = job_.password + "-changed";
    const std::string wrong = job_.password + "-not-the-password";
    for (int s : {NVX_SUPPLIER_ERROR_SIZE, 0, 1}) {
      Guarded message(s);
      const std::string call = Call("ChangePassword(a wrong current password), message", s);
      const int r = p_.ChangePassword(wrong.c_str(), next.c_str(), message.Data(), s);
      RightPasswordAgain();
      if (v.Truth(r, call)) v.Fail(call + " answered true", "the password changes only from the current one");
      v.Buffer(message, call, "message");
      v.Reason(false, message, call);
    }
    Guarded message(NVX_SUPPLIER_ERROR_SIZE);
    const std::string call = "ChangePassword(current, new)";
    const int r = p_.ChangePassword(job_.password.c_str(), next.c_str(), message.Data(), message.Size());
    if (!v.Truth(r, call) && !v.Failed()) v.Fail(call + " answered false: " + Shown(message.Text()), "true: changed");
    v.Buffer(message, call, "message");
    p_.ClearSession();
    if (!v.Failed()) {
      Guarded m1(NVX_SUPPLIER_ERROR_SIZE);
      if (!v.Truth(p_.InitializeSession(job_.folder.c_str(), next.c_str(), m1.Data(), m1.Size()), "InitializeSession(new)")) {
        v.Fail("the new password does not open the session: " + Shown(m1.Text()), "after ChangePassword the new password opens it");
      }
      p_.ClearSession();
      Guarded m2(NVX_SUPPLIER_ERROR_SIZE);
      if (v.Truth(p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), m2.Data(), m2.Size()), "InitializeSession(old)")) {
        v.Fail("the old password still opens the session", "after ChangePassword the old password is refused");
      }
    }
    v.Done("changed: the new password opens the session, the old one is refused; a wrong current one is refused");
  }

  const CallJob &job_;
  Plugin p_;
  std::string refusal_;
  std::string first_;
};

const std::vector<CallGroup> &CallGroups() {
  using R = CallRunner;
  static const std::vector<CallGroup> groups = {
      {"info", false, "GetSupplierInfo", {"GetSupplierInfo"}, {"GetSupplierInfo"}, &R::Info},
      {"session", false, "InitializeSession", {"InitializeSession"},
       {"InitializeSession.refusal", "InitializeSession.open"}, &R::Session},
      {"detail", true, "GetcustCertDetail", {"InitializeSession", "GetcustCertDetail"},
       {"GetcustCertDetail.kind1", "GetcustCertDetail.kind2", "GetcustCertDetail.errors"}, &R::Detail},
      {"server-cert", true, "CheckServiceCertValid", {"InitializeSession", "CheckServiceCertValid"},
       {"CheckServiceCertValid"}, &R::ServerCert},
      {"upload", true, "UpTransCertificate", {"InitializeSession", "UpTransCertificate"}, {"UpTransCertificate"},
       &R::Upload},
      {"sign", true, "SignData and VerifySignData",
       {"InitializeSession", "SignData", "VerifySignData", "UpTransCertificate", "DownLoadCertificate"},
       {"SignData.bounds", "SignData.verifies"}, &R::Sign},
      {"envelope", true, "Envelope", {"InitializeSession", "Envelope", "UpTransCertificate", "DownLoadCertificate"},
       {"Envelope"}, &R::EnvelopeChecks},
      {"download", true, "DownLoadCertificate", {"InitializeSession", "DownLoadCertificate"},
       {"DownLoadCertificate.refusal"}, &R::Download},
      {"clear", true, "ClearSession", {"InitializeSession", "ClearSession", "SignData"}, {"ClearSession"}, &R::Clear},
      {"change-password", true, "ChangePassword", {"InitializeSession", "ClearSession", "ChangePassword"},
       {"ChangePassword"}, &R::ChangePasswordChecks},
  };
  return groups;
}

std::vector<std::string> GroupIds(const CallGroup &group) {
  std::vector<std::string> ids(group.checks.begin(), group.checks.end());
  ids.insert(ids.end(), {std::string(group.name) + ".setup", "setup.own-certificate", std::string(group.name) + ".load"});
  return ids;
}

int RunCallGroup(const CallJob &job) { return CallRunner(job).Run(); }

}  // namespace plugincheck
