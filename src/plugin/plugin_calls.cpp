// The bounded calls of the plug-in entry points (see plugin_calls.h for what each one promises).
#include "plugin_calls.h"

#include <cstring>

namespace nvx {

namespace {

const char *Text(const char *text) { return text == nullptr ? "" : text; }
int LengthOf(const char *text, int length) { return text == nullptr ? 0 : length; }

// A buffer with its size as the plug-in gets it: the caller's, or a cleared scratch buffer when the
// caller's is null or has no room. When the call is over, its last byte is NUL.
class BoundedBuffer {
 public:
  BoundedBuffer(char *buffer, int size) {
    if (buffer == nullptr || size < 1) {
      std::memset(scratch_, 0, sizeof scratch_);
      data_ = scratch_;
      size_ = kPluginScratchSize;
    } else {
      data_ = buffer;
      size_ = size;
    }
  }
  ~BoundedBuffer() { data_[size_ - 1] = '\0'; }
  BoundedBuffer(const BoundedBuffer &) = delete;
  BoundedBuffer &operator=(const BoundedBuffer &) = delete;

  char *data() const { return data_; }
  int size() const { return size_; }

 private:
  char scratch_[kPluginScratchSize];
  char *data_;
  int size_;
};

// An output buffer sized through a pointer: the plug-in gets a pointer to an int of the boundary's that
// holds the buffer's size; whatever it writes there stays here. When the call is over, *fits (when not
// null) tells whether the text fitted, by TextFits on the bytes as the plug-in left them.
//
// The order of destruction is what makes that judgement sound: the body of ~SizedOutput runs before its
// member buffer_ is destroyed, so it sees the plug-in's bytes; only then does ~BoundedBuffer end the text
// with a NUL in the buffer's last byte (which would make every text look as if it fitted).
class SizedOutput {
 public:
  SizedOutput(char *out, int size, bool *fits) : buffer_(out, size), fits_(fits), size_(buffer_.size()) {}
  ~SizedOutput() {
    if (fits_ != nullptr) *fits_ = TextFits(buffer_.data(), buffer_.size());
  }
  SizedOutput(const SizedOutput &) = delete;
  SizedOutput &operator=(const SizedOutput &) = delete;

  char *data() const { return buffer_.data(); }
  int *size() { return &size_; }

 private:
  BoundedBuffer buffer_;
  bool *fits_;
  int size_;  // the plug-in's to write; never read back
};

}  // namespace

bool TextFits(const char *buffer, int bufferSize) {
  if (buffer == nullptr || bufferSize < 1) return false;
  return std::memchr(buffer, '\0', static_cast<size_t>(bufferSize)) != nullptr;
}

void CallPlugin(GetSupplierInfoFn entry, void *info) {
  if (entry == nullptr || info == nullptr) return;
  entry(info);
}

namespace {
// The call of an entry point that takes two texts and the message buffer.
template <typename Fn>
int CallWithTwoTexts(Fn entry, const char *first, const char *second, char *message, int size) {
  if (entry == nullptr) return 0;
  BoundedBuffer m(message, size);
  return entry(Text(first), Text(second), m.data(), m.size());
}
}  // namespace

int CallInitializeSession(InitializeSessionFn entry, const char *folder, const char *password, char *message,
                          int size) {
  return CallWithTwoTexts(entry, folder, password, message, size);
}

int CallChangePassword(ChangePasswordFn entry, const char *currentPassword, const char *newPassword, char *message,
                       int size) {
  return CallWithTwoTexts(entry, currentPassword, newPassword, message, size);
}

void CallPlugin(ClearSessionFn entry) {
  if (entry != nullptr) entry();
}

int CallPlugin(GetcustCertDetailFn entry, char *out, int size, int kind, char *error, int errorSize) {
  if (entry == nullptr) return 0;
  BoundedBuffer o(out, size);
  BoundedBuffer e(error, errorSize);
  return entry(o.data(), o.size(), kind, e.data(), e.size());
}

int CallPlugin(CheckServiceCertValidFn entry, const char *serverCert, char *error, int errorSize) {
  if (entry == nullptr) return 0;
  BoundedBuffer e(error, errorSize);
  return entry(Text(serverCert), e.data(), e.size());
}

int CallPlugin(SignDataFn entry, const char *data, int length, char *out, int outSize, int *number, char *error,
               int errorSize, bool *outFits) {
  if (entry == nullptr) return 0;
  SizedOutput o(out, outSize, outFits);
  BoundedBuffer e(error, errorSize);
  int ownNumber = 0;
  return entry(Text(data), LengthOf(data, length), o.data(), o.size(), number != nullptr ? number : &ownNumber,
               e.data(), e.size());
}

int CallPlugin(VerifySignDataFn entry, const char *data, int length, const char *signature, int signatureLength,
               int algorithm, char *error, int errorSize) {
  if (entry == nullptr) return 0;
  BoundedBuffer e(error, errorSize);
  return entry(Text(data), LengthOf(data, length), Text(signature), LengthOf(signature, signatureLength),
               algorithm, e.data(), e.size());
}

int CallPlugin(EnvelopeFn entry, int kind, const char *in, int length, char *out, int outSize, char *error,
               int errorSize, bool *outFits) {
  if (entry == nullptr) return 0;
  SizedOutput o(out, outSize, outFits);
  BoundedBuffer e(error, errorSize);
  return entry(kind, Text(in), LengthOf(in, length), o.data(), o.size(), e.data(), e.size());
}

int CallPlugin(DownLoadCertificateFn entry, const char *certificate, int length, char *error, int errorSize) {
  if (entry == nullptr) return 0;
  BoundedBuffer e(error, errorSize);
  return entry(Text(certificate), LengthOf(certificate, length), e.data(), e.size());
}

int CallPlugin(UpTransCertificateFn entry, char *out, int outSize, char *error, int errorSize, bool *outFits) {
  if (entry == nullptr) return 0;
  SizedOutput o(out, outSize, outFits);
  BoundedBuffer e(error, errorSize);
  return entry(o.data(), o.size(), e.data(), e.size());
}

}  // namespace nvx
