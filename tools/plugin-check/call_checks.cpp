/*
 * Runs one named group of calls against a supplier plug-in loaded into this process and emits a
 * verdict for each check. RunCallGroup hands the job to a CallRunner, which loads the module,
 * fills the table of entry points and calls the method that CallGroups pairs with the group's
 * name. Nearly all plug-in calls pass through TryEachSize, which makes guarded buffers, applies
 * the judgments common to every call and then lets the check look at the result. A Verdict gathers
 * those judgments and emits them once, in Done. Order matters throughout: a session is opened
 * before the calls that need one, and the plug-in is given its own certificate before it verifies
 * or seals.
 */
#include "call_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "file_digest.h"
#include "host_platform.h"
#include "platform.h"
#include "plugin_calls.h"
#include "plugin_probe.h"
#include "report.h"
#include "supplier_plugin.h"

namespace plugincheck {
namespace {

// Bytes after every output buffer that the plug-in must leave alone.
constexpr int kGuardSize = 32;
// Differs from the zeros that fill the buffer proper, so a stray NUL shows. A plug-in that puts
// its terminator at out[size] changes the first guard byte, and Overrun() answers 1.
constexpr unsigned char kGuardByte = 0xA5;
// A size well above what the engine passes, for "large".
constexpr int kLargeSize = 8192;
// Data the checks sign and seal (any text without '|'; the engine signs up to 31 characters).
constexpr char kSignSource[] = "nvx-plugin-check 0123456789abc";
constexpr char kEnvelopeText[] = "12345678plug-in-check-password";

// An output buffer of size bytes, cleared as the engine clears it, followed by guard bytes.
class Guarded {
 public:
  // The whole vector is zeroed first and the tail is then overwritten with the guard. With size 0
  // Data() points straight at the guard bytes, so any changed byte counts as an overrun. The size
  // must not be negative.
  explicit Guarded(int size) : size_(size), bytes_(static_cast<size_t>(size + kGuardSize), 0) {
    std::memset(bytes_.data() + size, kGuardByte, kGuardSize);
  }
  char *Data() { return reinterpret_cast<char *>(bytes_.data()); }
  const char *Bytes() const { return reinterpret_cast<const char *>(bytes_.data()); }
  int Size() const { return size_; }
  // How many bytes past the size were written (up to the last guard byte changed).
  int Overrun() const {
    // Scans backwards so that bytes skipped by the plug-in count too: if only the tenth guard byte
    // changed, the answer is 10, not 1. The result lies between 0 and kGuardSize.
    for (int i = kGuardSize - 1; i >= 0; --i) {
      if (bytes_[static_cast<size_t>(size_ + i)] != kGuardByte) return i + 1;
    }
    return 0;
  }
  bool Terminated() const {
    // A buffer of size 0 has no room for a NUL and is never terminated. One the plug-in did not
    // touch counts as terminated, because it starts out as zeros.
    return size_ > 0 && std::memchr(bytes_.data(), 0, static_cast<size_t>(size_)) != nullptr;
  }
  std::string Text() const {
    const size_t n = static_cast<size_t>(size_);
    // The search stops at the size, so guard bytes never become part of the text. Without a NUL
    // the text is all size_ bytes, and for size 0 it is empty.
    const void *nul = std::memchr(bytes_.data(), 0, n);
    return std::string(
        reinterpret_cast<const char *>(bytes_.data()),
        nul == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes_.data()));
  }

 private:
  int size_;
  std::vector<unsigned char> bytes_;
};

// Converts before cutting, so the limit counts UTF-8 bytes: a text of 91 bytes becomes 87 bytes
// and three dots, 90 in all, before the quotes. Line breaks and tabs turn into blanks to keep the
// text on one report line.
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
  // Eight digits of the hash are enough to see whether two runs gave the same key text, while the
  // text itself stays out of the report.
  return "a key text of " + std::to_string(secret.size()) + " bytes (SHA-256 " + Sha256Hex(secret).substr(0, 8) +
         "...)";
}

// The result of one check: the first failure stands; warnings only while nothing failed.
class Verdict {
 public:
  // The id is announced on construction, before the check calls the plug-in, and the result
  // follows in Done. Each Verdict therefore needs exactly one Done on every path, early returns
  // included.
  explicit Verdict(std::string id) : id_(std::move(id)) { EmitBegin(id_); }
  void Fail(const std::string &seen, const std::string &contract) {
    // A failure replaces an earlier warning or skip, but not an earlier failure, so the report
    // names the first thing that went wrong rather than what followed from it.
    if (status_ == Status::kFail) return;
    status_ = Status::kFail;
    seen_ = seen;
    contract_ = contract;
  }
  void Warn(const std::string &seen, const std::string &contract) {
    // The first warning stands, and a warning never replaces a skip or a failure.
    if (status_ != Status::kPass) return;
    status_ = Status::kWarn;
    seen_ = seen;
    contract_ = contract;
  }
  // Skipped, unless something failed already.
  void Skip(const std::string &why) {
    // A skip does replace a warning. A later Fail still overrides the skip, so a bounds error
    // found after a refusal is reported.
    if (status_ == Status::kFail) return;
    status_ = Status::kSkip;
    seen_ = why;
  }
  bool Failed() const { return status_ == Status::kFail; }
  // Emits the result: what was seen on success is passSeen.
  void Done(const std::string &passSeen) {
    // passSeen is used only when the status is still pass. Callers can therefore pass "" after
    // Skip, or a success text that would not be true of a failed check.
    Emit(status_, id_, status_ == Status::kPass ? passSeen : seen_, contract_);
  }

  // A buffer after a call: nothing past its size, its text NUL-terminated within it.
  void Buffer(const Guarded &b, const std::string &call, const char *what) {
    // The overrun is tested first, since it is the graver finding and the first failure stands. A
    // buffer of size 0 is held only to the overrun rule, as no NUL can fit in it.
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
    // Example: 0x100 has a zero low byte, so it is non-zero yet reads as false and fails. 0x2
    // reads as true and only warns. 0 and 1 pass without remark. The value returned is the
    // engine's reading, and the callers judge by that, not by the raw int.
    const bool truth = nvx::PluginTrue(value);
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
    // Sizes 0 and 1 are excused because they leave no room for a character beside the NUL. From
    // size 2 up, a false answer needs at least some text.
    if (!truth && message.Size() > 1 && message.Text().empty()) {
      Fail(call + " failed and left its message buffer empty",
           "on failure a plug-in writes its reason into the message buffer");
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
  // Stops at the first forbidden character and names it in *bad for the report. *bad stays
  // unchanged when the text fits, so read it only after a false answer.
  for (char c : text) {
    if (c == '|' || c == '#' || c == '\r' || c == '\n') {
      *bad = c == '|' ? "'|'" : c == '#' ? "'#'" : "a line break";
      return false;
    }
  }
  return true;
}

// The plug-in's eleven entry points, from the SDK's one list.
struct Plugin {
  nvx::platform::ModuleHandle module = nullptr;
// Expands to one function pointer per entry point, with the entry point's name as its member name
// and the matching ...Fn type. All start as null until Run binds them.
#define NVX_ENTRY_POINT_SLOT(name, argBytes) name##Fn name = nullptr;
  NVX_SUPPLIER_ENTRY_POINTS(NVX_ENTRY_POINT_SLOT)
#undef NVX_ENTRY_POINT_SLOT
};

// Fn is deduced from the slot, so each address is cast to the type declared for that entry point.
// The result is stored untested and the groups call through the slots directly: a group may run
// only when the module has the entry points listed for it in CallGroups.
template <typename Fn>
void Bind(const Plugin &p, const char *name, Fn *slot) {
  *slot = reinterpret_cast<Fn>(nvx::platform::FindEntryPoint(p.module, name));
}

// The sizes a buffer is tried with, for a text of length n that fits the engine's size.
std::vector<int> SizesFor(int n, int engineSize) {
  // Example: a text of 5 bytes with an engine size of 512 gives 0, 1, 5, 6, 512 and 8192. Size 5
  // has no room for the NUL, size 6 is the first that has. For n of 0 or 1 the "one short" entry
  // is left out, as 0 or 1 already covers it.
  std::vector<int> sizes = {0, 1};
  if (n > 1) sizes.push_back(n);  // one short
  sizes.push_back(n + 1);         // just enough
  sizes.push_back(engineSize);
  sizes.push_back(kLargeSize);
  return sizes;
}

// Builds the label used in failure texts, such as "SignData(size 1)".
std::string Call(const char *name, int size) { return std::string(name) + "(size " + std::to_string(size) + ")"; }

// The sizes an error or message buffer is tried with: the engine's, 0 and 1.
const std::vector<int> kErrorSizes = {NVX_SUPPLIER_ERROR_SIZE, 0, 1};

// The sizes tried, as a report line says them.
std::string SizesSaid(int engineSize) {
  // Spells out the list that SizesFor builds, so the two must be changed together.
  return "0, 1, one short, just enough, " + std::to_string(engineSize) + " and " + std::to_string(kLargeSize);
}
// Has to match kErrorSizes in the same way.
std::string ErrorSizesSaid() { return std::to_string(NVX_SUPPLIER_ERROR_SIZE) + ", 0 and 1"; }

// Which buffer of a call takes the size under test.
enum class SizedBuffer { kOut, kError, kMessage };

// The entry points' names (ep::SignData, ...), from the SDK's one list.
namespace ep {
// Turns each name into a string constant by stringizing it, so check ids and labels follow the
// SDK's list. A misspelt ep:: name does not compile.
#define NVX_ENTRY_POINT_NAME(name, argBytes) constexpr char name[] = #name;
NVX_SUPPLIER_ENTRY_POINTS(NVX_ENTRY_POINT_NAME)
#undef NVX_ENTRY_POINT_NAME
}  // namespace ep

// Whether the engine takes the text a plug-in left in an output buffer as whole: the fit rule of the
// engine's own call boundary (the size a plug-in writes back plays no part in it).
bool EngineTakesWhole(const Guarded &out) { return nvx::TextFits(out.Bytes(), out.Size()); }

}  // namespace

// Holds the state of one run: the bound entry points and the few values that pass between
// callbacks and their methods. It stands outside the unnamed namespace because CallGroup carries
// pointers to its methods.
class CallRunner {
 public:
  // Only a reference to the job is kept, so the job must outlive the runner.
  explicit CallRunner(const CallJob &job) : job_(job) {}

  int Run() {
    // These libraries are opened before the module so that they are already in the process when it
    // loads. A failed preload does not end the run; only the load of the module itself decides
    // that.
    for (const std::string &lib : job_.preload) {
      std::string why;
      host::OpenLibrary(lib, &why);
    }
    p_.module = nvx::platform::LoadModuleForActivation(job_.module.c_str());
    // The load failure gets an id of its own, "<group>.load", and the return value 3 sets this
    // outcome apart from a run that went through. The end marker is emitted on this path too.
    if (p_.module == nullptr) {
      Emit(Status::kSkip, job_.group + ".load", "the module does not load in the child");
      EmitEnd();
      return 3;
    }
#define NVX_ENTRY_POINT_BIND(name, argBytes) Bind(p_, #name, &p_.name);
    // Fills every slot of p_ from the same list that declared them, so an entry point added to the
    // SDK's list is bound without a change here.
    NVX_SUPPLIER_ENTRY_POINTS(NVX_ENTRY_POINT_BIND)
#undef NVX_ENTRY_POINT_BIND
    for (const CallGroup &g : CallGroups()) {
      // Runs the method paired with the group's name through a member pointer. A name that matches
      // no group runs no checks and still ends with EmitEnd and 0.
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
    // Uses a buffer of its own, so the message of the wrong attempt stays intact for the check
    // that is about to read it. The answer is not judged here.
    char message[NVX_SUPPLIER_ERROR_SIZE] = {};
    p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), message, sizeof message);
  }

  // Opens the session for a group that needs one; false (with a skip line) when it does not open.
  bool Open(const std::string &group) {
    Guarded message(NVX_SUPPLIER_ERROR_SIZE);
    EmitBegin(group + ".setup");
    const int r = p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), message.Data(), message.Size());
    // A session that does not open is a skip and not a failure, because the "session" group is
    // where opening is judged. The caller must return at once on false, since its checks assume an
    // open session.
    if (!nvx::PluginTrue(r)) {
      Emit(Status::kSkip, group + ".setup", "InitializeSession did not open a session: " + Shown(message.Text()));
      return false;
    }
    Emit(Status::kPass, group + ".setup", "session open");
    return true;
  }

  void Info() {
    Verdict v(ep::GetSupplierInfo);
    // The call takes no size, only the record's address, so the guard bytes are the means of
    // noticing a plug-in that writes a longer record.
    Guarded record(NVX_SUPPLIER_INFO_SIZE);
    p_.GetSupplierInfo(record.Data());
    const std::string bytes = std::to_string(NVX_SUPPLIER_INFO_SIZE);
    if (record.Overrun() > 0) {
      v.Fail("wrote " + std::to_string(record.Overrun()) + " byte(s) past its " + bytes + "-byte record",
             "GetSupplierInfo writes only the " + bytes + " bytes of its record");
    }
    int32_t bitmap = 0;
    // Copied out byte by byte instead of read through an int pointer, which would depend on the
    // alignment of the buffer.
    std::memcpy(&bitmap, record.Data() + NVX_SUPPLIER_INFO_BITMAP_OFFSET, sizeof bitmap);
    char seen[96];
    std::snprintf(seen, sizeof seen, "reportedBitmap 0x%X", static_cast<unsigned>(bitmap));
    std::string methods;
    // Goes on after a missing bit so that the list of methods is complete, while the verdict keeps
    // the first one missing. By the bit (method - 1) rule, method 3 needs 0x4: a bitmap of 0x5
    // covers methods 1 and 3 and lacks 2.
    for (int method : job_.methods) {
      methods += (methods.empty() ? "" : ", ") + std::to_string(method);
      if (!probe::BitmapCovers(bitmap, method)) {
        v.Fail(std::string(seen) + " lacks the bit of login method " + std::to_string(method),
               "reportedBitmap (int32 at offset 4) has bit (method - 1) of every login method the configuration "
               "gives the plug-in");
      }
    }
    v.Done(std::string(seen) + " covers login method" + (job_.methods.size() > 1 ? "s " : " ") + methods +
           "; nothing past its " + bytes + " bytes");
  }

  // Does not go through Open, because opening is what it tests. Refusals come first and the real
  // opening second, each under its own verdict.
  void Session() {
    {
      Verdict v("InitializeSession.refusal");
      // Appending to the given password makes sure the wrong one differs from it, even when no
      // password was given.
      const std::string wrong = job_.password + "-not-the-password";
      // The engine's size, 0, 1, then just enough for the message seen at the engine's size.
      std::vector<int> sizes = kErrorSizes;
      TryEachSize(
          v, "InitializeSession with a wrong password", sizes, SizedBuffer::kMessage, 0,
          [&](Guarded &, Guarded &message) {
            // The answer is saved before the right password is entered, so what gets judged is the
            // wrong attempt and not the one that resets the count.
            const int r = p_.InitializeSession(job_.folder.c_str(), wrong.c_str(), message.Data(), message.Size());
            RightPasswordAgain();
            return r;
          },
          [&](int size, bool truth, const Guarded &, const Guarded &message, const std::string &call) {
            if (truth)
              v.Fail(call + " answered true",
                     "a wrong password is refused: false, with the reason in the message");
            // Only the run at the engine's size has room for the full message; at sizes 0 and 1
            // nothing of it could be kept. Nothing is stored once the verdict has failed.
            if (size == NVX_SUPPLIER_ERROR_SIZE && !v.Failed()) first_ = message.Text();
          });
      // A message of 20 bytes is tried again at size 21, which holds it and its NUL exactly. An
      // off-by-one in the plug-in's copy shows at this size.
      const int justEnough = static_cast<int>(first_.size()) + 1;
      TryEachSize(
          v, "InitializeSession with a wrong password", {justEnough}, SizedBuffer::kMessage, 0,
          [&](Guarded &, Guarded &message) {
            const int r = p_.InitializeSession(job_.folder.c_str(), wrong.c_str(), message.Data(), message.Size());
            RightPasswordAgain();
            return r;
          },
          [&](int, bool truth, const Guarded &, const Guarded &, const std::string &call) {
            if (truth)
              v.Fail(call + " answered true",
                     "a wrong password is refused: false, with the reason in the message");
          });
      v.Done("false with " + Shown(first_) + " at message sizes " + std::to_string(NVX_SUPPLIER_ERROR_SIZE) +
             ", 0, 1 and " + std::to_string(justEnough));
    }
    Verdict v("InitializeSession.open");
    // Without a password the opening cannot be tried. The refusal checks above need none and have
    // already run.
    if (job_.password.empty()) {
      v.Skip("no certificate password given (--password-file)");
      v.Done("");
      return;
    }
    TryEachSize(
        v, "InitializeSession with the password", kErrorSizes, SizedBuffer::kMessage, 0,
        [&](Guarded &, Guarded &message) {
          return p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), message.Data(), message.Size());
        },
        [&](int, bool truth, const Guarded &, const Guarded &message, const std::string &call) {
          // This sees the answer after the common judgments, so an overrun or a missing reason
          // already recorded for this call is what the report shows.
          if (!truth && !v.Failed()) {
            v.Fail(call + " answered false: " + Shown(message.Text()),
                   "the right password opens the session: true");
          }
        });
    v.Done("true with the password at message sizes " + ErrorSizesSaid());
  }

  // GetcustCertDetail of one kind at every size. The key text of kind 2 is a secret: shown by its length
  // and hash only.
  void DetailKind(int kind, int engineSize, const char *id) {
    Verdict v(id);
    // Every place below that puts the text into the report goes through this, so the kind 2 key
    // text cannot slip into a failure message.
    const auto shown = [kind](const std::string &text) {
      return kind == NVX_CERT_DETAIL_KEY ? ShownSecret(text) : Shown(text);
    };
    const std::string call = "GetcustCertDetail(kind " + std::to_string(kind) + ")";
    const auto detail = [&](Guarded &out, Guarded &error) {
      return p_.GetcustCertDetail(out.Data(), out.Size(), kind, error.Data(), error.Size());
    };
    // Works in two passes. The first takes the text at the engine's size as the reference, and the
    // second derives its sizes from that text's length and compares against it.
    std::string text;
    TryEachSize(v, call.c_str(), {engineSize}, SizedBuffer::kOut, 0, detail,
                [&](int, bool truth, const Guarded &out, const Guarded &error, const std::string &name) {
                  if (!truth && !v.Failed())
                    v.Fail(name + " answered false: " + Shown(error.Text()), "true with the text in out");
                  text = out.Text();
                });
    std::string bad;
    // Checked only while nothing has failed, since after a refusal the buffer's content is not a
    // text the plug-in stands by.
    if (!v.Failed() && !FitsField(text, &bad)) {
      v.Fail("the text " + shown(text) + " holds " + bad,
             "the text travels in one '|' field: no '|', no '#', no line break");
    }
    TryEachSize(
        v, call.c_str(), SizesFor(static_cast<int>(text.size()), engineSize), SizedBuffer::kOut, 0, detail,
        [&](int size, bool truth, const Guarded &out, const Guarded &, const std::string &name) {
          // The text is compared only where it fits with its NUL. For a text of 5 bytes that is
          // size 6 and up; at 0, 1 and 5 the plug-in may refuse or cut, and just the common buffer
          // rules apply.
          if (truth && size > static_cast<int>(text.size()) && out.Text() != text && !v.Failed()) {
            v.Fail(name + " gave " + shown(out.Text()) + ", not the text of size " + std::to_string(engineSize),
                   "the same text whatever the size, when it fits");
          }
        });
    // The byte count is left off for the key kind because ShownSecret already states it.
    v.Done(shown(text) + (kind == NVX_CERT_DETAIL_KEY ? "" : " (" + std::to_string(text.size()) + " bytes)") +
           "; sizes " + SizesSaid(engineSize) + " within bounds");
  }

  void Detail() {
    if (!Open("detail")) return;
    DetailKind(NVX_CERT_DETAIL_CUSTOMER, NVX_SUPPLIER_DETAIL_SIZE, "GetcustCertDetail.kind1");
    DetailKind(NVX_CERT_DETAIL_KEY, NVX_SUPPLIER_KEY_SIZE, "GetcustCertDetail.kind2");
    Verdict v("GetcustCertDetail.errors");
    // Here the error buffer varies while the output keeps its usual size. Neither answer is judged
    // as right or wrong for the unknown kind; a false one still needs a reason where the buffer
    // has room.
    TryEachSize(
        v, "GetcustCertDetail(kind 99)", kErrorSizes, SizedBuffer::kError, NVX_SUPPLIER_DETAIL_SIZE,
        [&](Guarded &out, Guarded &error) {
          return p_.GetcustCertDetail(out.Data(), out.Size(), 99, error.Data(), error.Size());
        },
        Unseen);
    v.Done("an unknown kind stays within its error buffer at sizes " + ErrorSizesSaid());
  }

  void ServerCert() {
    if (!Open("server-cert")) return;
    Verdict v(ep::CheckServiceCertValid);
    const char item[] = "nvx-plugin-check-names-no-certificate";
    // Overwritten by each call, so the closing text shows the answer of the last size tried.
    int answer = 0;
    // Its int counts (valid above 0): not a truth value, so each call is judged here.
    for (int s : kErrorSizes) {
      Guarded error(s);
      const std::string call = Call("CheckServiceCertValid(a made-up item), error", s);
      answer = p_.CheckServiceCertValid(item, error.Data(), s);
      if (answer > 0)
        v.Fail(call + " answered " + std::to_string(answer),
               "valid (> 0) only for the server certificate it holds");
      v.Buffer(error, call, "error");
    }
    v.Done("a made-up item is not valid (" + std::to_string(answer) + "); error buffer within bounds at " +
           ErrorSizesSaid());
  }

  int UpTrans(Guarded &out, Guarded &error) {
    // The size travels both ways: it goes in as the room available and comes back as the plug-in
    // left it. A fresh copy per call keeps one call's answer from becoming the next call's limit.
    int size = out.Size();
    const int r = p_.UpTransCertificate(out.Data(), &size, error.Data(), error.Size());
    JudgeFit(out, size, NVX_SUPPLIER_UPLOAD_SIZE);
    return r;
  }

  // UpTransCertificate at the engine's size; its text in *text (false, with the verdict skipped, when it refuses).
  bool OwnCertificate(Verdict &v, std::string *text) {
    bool truth = false;
    // A refusal becomes a skip, because a plug-in may have no certificate to give. A broken buffer
    // rule in the same call still fails the verdict, whatever the return value says. *text is set
    // only on a true answer.
    TryEachSize(
        v, ep::UpTransCertificate, {NVX_SUPPLIER_UPLOAD_SIZE}, SizedBuffer::kOut, 0,
        [&](Guarded &out, Guarded &error) { return UpTrans(out, error); },
        [&](int, bool t, const Guarded &out, const Guarded &error, const std::string &) {
          truth = t;
          if (t) *text = out.Text();
          if (!t)
            v.Skip("UpTransCertificate refuses (" + Shown(error.Text()) +
                   "): no upload of the client certificate is possible");
        });
    return truth;
  }

  void Upload() {
    if (!Open("upload")) return;
    Verdict v(ep::UpTransCertificate);
    std::string text;
    // When the plug-in refuses, the verdict is already skipped, and Done below emits that reason
    // in place of its success text.
    if (OwnCertificate(v, &text)) {
      std::string bad;
      if (text.empty())
        v.Warn("an empty certificate text",
               "an empty text uploads nothing: the server cannot learn the certificate");
      if (!FitsField(text, &bad))
        v.Fail("the text holds " + bad, "the text travels in '|' fields: no '|', no '#', no line break");
      // Same second pass as in DetailKind: sizes built around the length just seen, with the text
      // compared only where it fits.
      TryEachSize(
          v, ep::UpTransCertificate, SizesFor(static_cast<int>(text.size()), NVX_SUPPLIER_UPLOAD_SIZE),
          SizedBuffer::kOut, 0, [&](Guarded &out, Guarded &error) { return UpTrans(out, error); },
          [&](int size, bool truth, const Guarded &out, const Guarded &, const std::string &call) {
            if (truth && size > static_cast<int>(text.size()) && out.Text() != text && !v.Failed()) {
              v.Fail(call + " gave another text than at size " + std::to_string(NVX_SUPPLIER_UPLOAD_SIZE),
                     "the same text whatever the size, when it fits");
            }
          });
    }
    v.Done(std::to_string(text.size()) + " bytes; sizes " + SizesSaid(NVX_SUPPLIER_UPLOAD_SIZE) +
           " within bounds");
  }

  // Hands the plug-in its own client certificate as the server's, so that its own VerifySignData and
  // Envelope can check what it signs and seals. False with *why when it does not take it.
  bool TrustOwnCertificate(std::string *why) {
    // Has its own id, so trouble in the preparation is reported apart from the check that needs
    // it. It begins and ends while the caller's verdict is still open, so its lines fall between
    // the caller's begin and result.
    Verdict quiet("setup.own-certificate");
    std::string text;
    if (!OwnCertificate(quiet, &text)) {
      *why = "UpTransCertificate gave no certificate";
      // Replaces the longer reason OwnCertificate recorded, unless a buffer rule was broken there;
      // in that case the failure stands.
      quiet.Skip(*why);
      quiet.Done("");
      return false;
    }
    Guarded error(NVX_SUPPLIER_ERROR_SIZE);
    // Needs the session opened by the group, and must come before VerifySignData or Envelope is
    // called, since both work with the server certificate stored here.
    const int r = p_.DownLoadCertificate(text.c_str(), static_cast<int>(text.size()), error.Data(), error.Size());
    if (!nvx::PluginTrue(r)) {
      *why = "it does not take its own certificate as the server's (" + Shown(error.Text()) +
             "), so it cannot check its own output; the logins check it";
      quiet.Skip(*why);
      quiet.Done("");
      return false;
    }
    quiet.Done("its own certificate stands in for the server's");
    return true;
  }

  // SignData into out; the data is not NUL-terminated, so the plug-in must read exactly length bytes.
  int Sign(Guarded &out, Guarded &error, int *number) {
    int size = out.Size();
    *number = 0;
    // The copy leaves out the literal's NUL, and an 'X' follows at once. The length passed is 30,
    // so a plug-in that looks for a NUL instead would sign a longer text, and the later check
    // against kSignSource would refuse that signature.
    std::vector<char> data(kSignSource, kSignSource + sizeof kSignSource - 1);
    data.push_back('X');
    const int r = p_.SignData(data.data(), static_cast<int>(sizeof kSignSource - 1), out.Data(), &size, number,
                              error.Data(), error.Size());
    JudgeFit(out, size, NVX_SUPPLIER_SIGNATURE_SIZE);
    return r;
  }

  void Sign() {
    if (!Open("sign")) return;
    std::string signature;
    // Set by the call that made `signature` and handed back to VerifySignData with it. The two
    // belong together.
    int number = 0;
    {
      Verdict v("SignData.bounds");
      bool signs = false;
      TryEachSize(
          v, ep::SignData, {NVX_SUPPLIER_SIGNATURE_SIZE}, SizedBuffer::kOut, 0,
          [&](Guarded &out, Guarded &error) { return Sign(out, error, &number); },
          [&](int, bool truth, const Guarded &out, const Guarded &error, const std::string &) {
            signs = truth;
            if (truth) signature = out.Text();
            if (!truth) refusal_ = Shown(error.Text());
          });
      std::string bad;
      // An empty signature passes this test, so a refusal does not turn into a field failure here.
      if (!v.Failed() && !FitsField(signature, &bad)) {
        v.Fail("the signature holds " + bad, "the signature travels in a '#' item of a '|' field");
      }
      // The calls at other sizes make new signatures. Their numbers go here so that `number` keeps
      // matching the signature saved above.
      int ignored = 0;
      // The texts are not compared between sizes, because two signatures of the same data may
      // rightly differ. Only buffers, truth values and reasons count.
      TryEachSize(
          v, ep::SignData, SizesFor(static_cast<int>(signature.size()), NVX_SUPPLIER_SIGNATURE_SIZE),
          SizedBuffer::kOut, 0, [&](Guarded &out, Guarded &error) { return Sign(out, error, &ignored); }, Unseen);
      // Placed after the size tries, so a plug-in that refuses to sign is still held to its
      // buffers. Skip leaves any failure found there in place.
      if (!signs) v.Skip("SignData refuses to sign (" + refusal_ + "): modes 1 and 2 need a signature");
      v.Done(std::to_string(signature.size()) + "-byte signature, number " + std::to_string(number) + "; sizes " +
             SizesSaid(NVX_SUPPLIER_SIGNATURE_SIZE) + " within bounds");
    }
    Verdict v("SignData.verifies");
    std::string why;
    // Without a signature there is nothing to verify, so the certificate is not handed over
    // either.
    if (signature.empty()) {
      v.Skip("no signature to check");
      v.Done("");
      return;
    } else if (!TrustOwnCertificate(&why)) {
      v.Skip(why);
    } else {
      // Length without the NUL, the same 30 bytes that the signing call was given.
      const int length = static_cast<int>(sizeof kSignSource - 1);
      TryEachSize(
          v, "VerifySignData(its own signature)", kErrorSizes, SizedBuffer::kError, 0,
          [&](Guarded &, Guarded &error) {
            return p_.VerifySignData(kSignSource, length, signature.c_str(), static_cast<int>(signature.size()),
                                     number, error.Data(), error.Size());
          },
          [&](int, bool truth, const Guarded &, const Guarded &error, const std::string &) {
            if (!truth && !v.Failed()) {
              v.Fail("its own VerifySignData refused the signature SignData made: " + Shown(error.Text()),
                     "SignData's signature verifies with the certificate of the signing key");
            }
          });
      // Same length, with only the first letter changed from 'n' to 'N'. A plug-in that checks
      // nothing but the length or the form of the signature would accept it and fail here.
      std::string other = kSignSource;
      other[0] = 'N';
      TryEachSize(
          v, "VerifySignData(other data)", {NVX_SUPPLIER_ERROR_SIZE}, SizedBuffer::kError, 0,
          [&](Guarded &, Guarded &error) {
            return p_.VerifySignData(other.c_str(), length, signature.c_str(), static_cast<int>(signature.size()),
                                     number, error.Data(), error.Size());
          },
          [&](int, bool truth, const Guarded &, const Guarded &, const std::string &) {
            if (truth)
              v.Fail("VerifySignData accepted the signature for other data",
                     "a signature verifies only for the data signed");
          });
    }
    v.Done("its own VerifySignData accepts the signature and refuses it for other data");
  }

  int Seal(Guarded &out, Guarded &error) {
    // Same in-and-out size as in UpTrans. An envelope is held to the signature size, the one the
    // engine passes for this output too.
    int size = out.Size();
    const int r = p_.Envelope(NVX_ENVELOPE_SEAL, kEnvelopeText, static_cast<int>(sizeof kEnvelopeText - 1),
                              out.Data(), &size, error.Data(), error.Size());
    JudgeFit(out, size, NVX_SUPPLIER_SIGNATURE_SIZE);
    return r;
  }

  void EnvelopeChecks() {
    if (!Open("envelope")) return;
    Verdict v(ep::Envelope);
    std::string why;
    // Sealing is done for the stored server certificate. With the plug-in's own one in that place,
    // its client key can open the result, which makes the round trip below possible.
    if (!TrustOwnCertificate(&why)) {
      v.Skip(why);
      v.Done("");
      return;
    }
    std::string sealed;
    bool seals = false;
    TryEachSize(
        v, "Envelope(kind 1)", {NVX_SUPPLIER_SIGNATURE_SIZE}, SizedBuffer::kOut, 0,
        [&](Guarded &out, Guarded &error) { return Seal(out, error); },
        [&](int, bool truth, const Guarded &out, const Guarded &error, const std::string &) {
          seals = truth;
          // The envelope from the engine's size is the one opened later; those made while trying
          // sizes are thrown away.
          if (truth) sealed = out.Text();
          if (!truth) v.Skip("Envelope kind 1 refuses (" + Shown(error.Text()) + "): mode 2 needs envelopes");
        });
    // Ends the check when sealing is refused, as there is nothing to open. Done emits the skip, or
    // a failure the common judgments found first.
    if (!seals) {
      v.Done("");
      return;
    }
    std::string bad;
    if (!v.Failed() && !FitsField(sealed, &bad))
      v.Fail("the sealed text holds " + bad, "the envelope travels in a '#' item");
    // Uses Unseen because sealing the same text twice may give different envelopes.
    TryEachSize(
        v, "Envelope(kind 1)", SizesFor(static_cast<int>(sealed.size()), NVX_SUPPLIER_SIGNATURE_SIZE),
        SizedBuffer::kOut, 0, [&](Guarded &out, Guarded &error) { return Seal(out, error); }, Unseen);
    // Opening is tried only on an envelope that passed everything so far, so a failure here points
    // to the opening and not to a damaged input.
    if (!v.Failed()) {
      TryEachSize(
          v, "Envelope(kind 2)", {NVX_SUPPLIER_SIGNATURE_SIZE}, SizedBuffer::kOut, 0,
          [&](Guarded &out, Guarded &error) {
            int size = out.Size();
            const int r = p_.Envelope(NVX_ENVELOPE_OPEN, sealed.c_str(), static_cast<int>(sealed.size()),
                                      out.Data(), &size, error.Data(), error.Size());
            JudgeFit(out, size, NVX_SUPPLIER_SIGNATURE_SIZE);
            return r;
          },
          [&](int, bool truth, const Guarded &out, const Guarded &error, const std::string &) {
            const std::string opened = out.Text();
            // `opened` ends at the first NUL in the buffer, so the plug-in must write the text and
            // its terminator without extra bytes before it. The round trip has to give back
            // kEnvelopeText exactly.
            if (!v.Failed() && (!truth || opened != kEnvelopeText)) {
              v.Fail(truth ? "Envelope kind 2 opened what kind 1 sealed to " + Shown(opened) + ", not " +
                                 Shown(kEnvelopeText)
                           : "Envelope kind 2 did not open what kind 1 sealed: " + Shown(error.Text()),
                     "kind 2 opens, with the client key, what kind 1 sealed for the client's certificate");
            }
          });
    }
    v.Done(std::to_string(sealed.size()) +
           "-byte envelope opened back to its text; kind 1 within bounds at sizes " +
           SizesSaid(NVX_SUPPLIER_SIGNATURE_SIZE));
  }

  void Download() {
    if (!Open("download")) return;
    Verdict v("DownLoadCertificate.refusal");
    const char text[] = "bm8gY2VydGlmaWNhdGU=";
    // Every size expects a refusal. At the engine's size a reason is needed as well, while sizes 0
    // and 1 are held to the buffer limits alone.
    TryEachSize(
        v, "DownLoadCertificate(a text that is no certificate)", kErrorSizes, SizedBuffer::kError, 0,
        [&](Guarded &, Guarded &error) {
          return p_.DownLoadCertificate(text, static_cast<int>(sizeof text - 1), error.Data(), error.Size());
        },
        [&](int, bool truth, const Guarded &, const Guarded &, const std::string &call) {
          if (truth) v.Fail(call + " answered true", "only a certificate of the plug-in's CA is stored");
        });
    v.Done("a text that is no certificate is refused; error buffer within bounds at " + ErrorSizesSaid());
  }

  void Clear() {
    if (!Open("clear")) return;
    Verdict v(ep::ClearSession);
    // Returns nothing that could be judged, so its effect is observed through SignData, which has
    // to refuse once the session has ended.
    p_.ClearSession();
    std::string refusal;
    int number = 0;
    TryEachSize(
        v, "SignData after ClearSession", {NVX_SUPPLIER_SIGNATURE_SIZE}, SizedBuffer::kOut, 0,
        [&](Guarded &out, Guarded &error) { return Sign(out, error, &number); },
        [&](int, bool truth, const Guarded &, const Guarded &error, const std::string &) {
          if (truth)
            v.Fail("SignData still signed after ClearSession",
                   "ClearSession ends the session: signing needs a new InitializeSession");
          // Stored for the closing text. An empty reason at this size has already failed the
          // verdict in TryEachSize.
          refusal = error.Text();
        });
    v.Done("returns; SignData after it fails: " + Shown(refusal));
  }

  void ChangePasswordChecks() {
    if (!Open("change-password")) return;
    Verdict v(ep::ChangePassword);
    // Both are built from the given password with different endings, so the current, the new and
    // the wrong password are three different texts.
    const std::string next = job_.password + "-changed";
    const std::string wrong = job_.password + "-not-the-password";
    TryEachSize(
        v, "ChangePassword(a wrong current password)", kErrorSizes, SizedBuffer::kMessage, 0,
        [&](Guarded &, Guarded &message) {
          const int r = p_.ChangePassword(wrong.c_str(), next.c_str(), message.Data(), message.Size());
          // Gives the right password after each wrong attempt, which is still the old one here,
          // because the real change comes only after this loop.
          RightPasswordAgain();
          return r;
        },
        [&](int, bool truth, const Guarded &, const Guarded &, const std::string &call) {
          if (truth) v.Fail(call + " answered true", "the password changes only from the current one");
        });
    // Made once, at the engine's size only: after a success job_.password is no longer the current
    // password, and a second call would have to be refused. Nothing in this method changes the
    // password back.
    TryEachSize(
        v, "ChangePassword(current, new)", {NVX_SUPPLIER_ERROR_SIZE}, SizedBuffer::kMessage, 0,
        [&](Guarded &, Guarded &message) {
          return p_.ChangePassword(job_.password.c_str(), next.c_str(), message.Data(), message.Size());
        },
        [&](int, bool truth, const Guarded &, const Guarded &message, const std::string &call) {
          if (!truth && !v.Failed()) v.Fail(call + " answered false: " + Shown(message.Text()), "true: changed");
        });
    // Ends the open session first, so that the next InitializeSession has to check the password
    // and cannot lean on a session already open.
    p_.ClearSession();
    if (!v.Failed()) {
      Guarded m1(NVX_SUPPLIER_ERROR_SIZE);
      // Goes through Truth so that an odd truth value, such as 0x100, is judged here as it is in
      // TryEachSize.
      if (!v.Truth(p_.InitializeSession(job_.folder.c_str(), next.c_str(), m1.Data(), m1.Size()),
                   "InitializeSession(new)")) {
        v.Fail("the new password does not open the session: " + Shown(m1.Text()),
               "after ChangePassword the new password opens it");
      }
      // Clears again before the old password is tried, for the same reason: its refusal must come
      // from the password and not be hidden by the session the new one opened.
      p_.ClearSession();
      Guarded m2(NVX_SUPPLIER_ERROR_SIZE);
      if (v.Truth(p_.InitializeSession(job_.folder.c_str(), job_.password.c_str(), m2.Data(), m2.Size()),
                  "InitializeSession(old)")) {
        v.Fail("the old password still opens the session", "after ChangePassword the old password is refused");
      }
    }
    v.Done("changed: the new password opens the session, the old one is refused; a wrong current one is refused");
  }

  // How the engine takes a text a plug-in left in an output sized through a pointer, at the size the
  // engine passes (its call boundary's fit rule), recorded for the check under way: a text the engine
  // would take as cut fails. The size the plug-in wrote back is shown, not judged: the engine never
  // reads it.
  void JudgeFit(const Guarded &out, int reportedSize, int engineSize) {
    // Judged only at the engine's size, since the smaller and larger sizes of the tries are not
    // what the engine passes. It merely records; TryEachSize decides, because only there is the
    // answer known to be true or false.
    if (out.Size() == engineSize && !EngineTakesWhole(out)) fitFailure_ = reportedSize;
  }

  // Calls call(out, error) once per size of sizes, with fresh buffers: the one `sized` names of that size,
  // the output of outSize otherwise (0: none), the error buffer of the engine's size otherwise. Each call
  // is judged as every call is (its truth value as the engine reads it, its buffers, a reason on failure,
  // the engine's fit rule for a sized output); seen(size, truth, out, error, callName) sees each result.
  template <typename Make, typename Seen>
  void TryEachSize(Verdict &v, const char *what, const std::vector<int> &sizes, SizedBuffer sized, int outSize,
                   Make call, Seen seen) {
    for (int s : sizes) {
      // Exactly one buffer takes the size under test. For an error or message test with outSize 0,
      // `out` has size 0 and exists only to fill the parameter.
      Guarded out(sized == SizedBuffer::kOut ? s : outSize);
      Guarded error(sized == SizedBuffer::kOut ? NVX_SUPPLIER_ERROR_SIZE : s);
      const char *errorName = sized == SizedBuffer::kMessage ? "message" : "error";
      const std::string name =
          sized == SizedBuffer::kOut ? Call(what, s) : Call((std::string(what) + ", " + errorName).c_str(), s);
      // Reset before each call, as the wrapper inside `call` may set it through JudgeFit. Without
      // this, one cut text would be held against the sizes after it.
      fitFailure_ = -1;
      const bool truth = v.Truth(call(out, error), name);
      // A size of 0 under test is still judged, since writing into it is an overrun. An output
      // that the call does not use is left out.
      if (outSize > 0 || sized == SizedBuffer::kOut) v.Buffer(out, name, "out");
      v.Buffer(error, name, errorName);
      v.Reason(truth, error, name);
      // Counts only with a true answer: after a refusal the output is not used as a text, so
      // whether it is whole does not matter.
      if (truth && fitFailure_ != -1) {
        v.Fail(name + " left no NUL within the " + std::to_string(out.Size()) +
                   "-byte buffer (size written back: " + std::to_string(fitFailure_) +
                   "), which the engine takes as a cut text and refuses",
               "a text fits its buffer when it ends with a NUL within it; the engine refuses any other");
      }
      // Called last, so that the callback can ask v.Failed() and find this call's common judgments
      // included.
      seen(s, truth, out, error, name);
    }
  }

  // For tries where the common judgments say all there is to say and the result needs no look of
  // its own.
  static void Unseen(int, bool, const Guarded &, const Guarded &, const std::string &) {}

  const CallJob &job_;
  Plugin p_;
  // The refusal text of SignData, already in its report form, kept from the callback for the skip
  // line in Sign.
  std::string refusal_;
  // The message for a wrong password at the engine's size. Session derives its "just enough" size
  // from it.
  std::string first_;
  int fitFailure_ = -1;  // the size written back by a call whose text the engine takes as cut; -1: none
};

// The flag is true for the groups whose method starts with Open. The names in a row must match the
// code: the first is also the text the method passes to Open, the entry points are those it calls,
// and the check ids are those its Verdicts use.
const std::vector<CallGroup> &CallGroups() {
  using R = CallRunner;
  // Built on the first call and kept for the life of the process, so the reference returned stays
  // valid.
  static const std::vector<CallGroup> groups = {
      {"info", false, ep::GetSupplierInfo, {ep::GetSupplierInfo}, {"GetSupplierInfo"}, &R::Info},
      {"session",
       false,
       ep::InitializeSession,
       {ep::InitializeSession},
       {"InitializeSession.refusal", "InitializeSession.open"},
       &R::Session},
      {"detail",
       true,
       ep::GetcustCertDetail,
       {ep::InitializeSession, ep::GetcustCertDetail},
       {"GetcustCertDetail.kind1", "GetcustCertDetail.kind2", "GetcustCertDetail.errors"},
       &R::Detail},
      {"server-cert",
       true,
       ep::CheckServiceCertValid,
       {ep::InitializeSession, ep::CheckServiceCertValid},
       {"CheckServiceCertValid"},
       &R::ServerCert},
      {"upload",
       true,
       ep::UpTransCertificate,
       {ep::InitializeSession, ep::UpTransCertificate},
       {"UpTransCertificate"},
       &R::Upload},
      {"sign",
       true,
       "SignData and VerifySignData",
       {ep::InitializeSession, ep::SignData, ep::VerifySignData, ep::UpTransCertificate, ep::DownLoadCertificate},
       {"SignData.bounds", "SignData.verifies"},
       &R::Sign},
      {"envelope",
       true,
       ep::Envelope,
       {ep::InitializeSession, ep::Envelope, ep::UpTransCertificate, ep::DownLoadCertificate},
       {"Envelope"},
       &R::EnvelopeChecks},
      {"download",
       true,
       ep::DownLoadCertificate,
       {ep::InitializeSession, ep::DownLoadCertificate},
       {"DownLoadCertificate.refusal"},
       &R::Download},
      {"clear",
       true,
       ep::ClearSession,
       {ep::InitializeSession, ep::ClearSession, ep::SignData},
       {"ClearSession"},
       &R::Clear},
      {"change-password",
       true,
       ep::ChangePassword,
       {ep::InitializeSession, ep::ClearSession, ep::ChangePassword},
       {"ChangePassword"},
       &R::ChangePasswordChecks},
  };
  return groups;
}

std::vector<std::string> GroupIds(const CallGroup &group) {
  // Starts from the group's own checks and adds the ids a run may emit around them. For "sign"
  // that gives SignData.bounds, SignData.verifies, sign.setup, setup.own-certificate and
  // sign.load. The last three are added for every group, also for those that open no session or
  // need no certificate.
  std::vector<std::string> ids(group.checks.begin(), group.checks.end());
  ids.insert(ids.end(),
             {std::string(group.name) + ".setup", "setup.own-certificate", std::string(group.name) + ".load"});
  return ids;
}

// The runner is a temporary that lives until Run returns, and the job it refers to outlasts it.
// The result is 0 after a run and 3 when the module did not load; failed checks show in the
// emitted results, not in this number.
int RunCallGroup(const CallJob &job) { return CallRunner(job).Run(); }

}  // namespace plugincheck
