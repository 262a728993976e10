// The engine's plug-in and crypto boundary: the plug-in double returns truth values, texts, sizes and
// numbers decoded from the input for every entry point of the flows, and the crypto library fails as
// the input says; the server answers as a real one does (its choices of mode and certificate states
// still come from the input, so every flow is reached).
#include "engine_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::engine::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::engine::Run(data, size, fuzz::engine::Hostility{false, true});
  return 0;
}
