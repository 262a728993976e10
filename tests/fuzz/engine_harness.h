// The engine through its exports, as a host drives it, against outside components that answer from the
// fuzz input: a hostile server behind a transport of the harness's own (every answer decoded from the
// input in the shape its request asks for, sends that fail, answers that fill the host's buffer, hook
// calls with fuzzed texts and sizes), a crypto library of the harness's own that the input can make
// misbehave, and the supplier plug-in double scripted from the input. Shared by the two engine targets:
// one makes the server hostile and keeps the plug-in sane, the other the reverse.
//
// Every input starts from a freshly constructed, initialised engine and runs a short sequence of export
// calls chosen by the input (pre-login, login, re-login, password change, policy list, version), each with
// host buffers of a size the input chooses (0 and 1 included) and guard bytes after them. Checked after
// every call: the result is one the export may give, the guard bytes are untouched, a buffer of size 1 or
// more holds a NUL, no log line holds the password, the login code or the re-login token (unless the
// input itself carries them), and the number of sends stays within the bound of the flows.
#ifndef NVX_TESTS_FUZZ_ENGINE_HARNESS_H
#define NVX_TESTS_FUZZ_ENGINE_HARNESS_H

#include <cstddef>
#include <cstdint>

namespace fuzz::engine {

struct Hostility {
  bool server;  // answers, codes and hook texts decoded from the input
  bool plugin;  // plug-in results, texts and numbers decoded from the input
};

// Creates the base folder with the configuration and the plug-in double (once per process).
void Setup();
// Runs one input.
void Run(const uint8_t *data, size_t size, const Hostility &hostility);

}  // namespace fuzz::engine

#endif  // NVX_TESTS_FUZZ_ENGINE_HARNESS_H
