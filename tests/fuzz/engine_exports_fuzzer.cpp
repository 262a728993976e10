// The engine through its exports against a hostile server: every answer, send code, error text and
// hook call decoded from the input, in the shape the request asks for; the plug-in does its job.
#include "engine_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::engine::Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::engine::Run(data, size, fuzz::engine::Hostility{true, false});
  return 0;
}
