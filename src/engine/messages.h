// The message catalogue: every text and log format of the engine, as GBK bytes (see messages.inc).
#ifndef NVX_ENGINE_MESSAGES_H
#define NVX_ENGINE_MESSAGES_H

namespace nvx {

#define NVX_TEXT(name, text) extern const char name[];
#include "messages.inc"
#undef NVX_TEXT

}  // namespace nvx

#endif  // NVX_ENGINE_MESSAGES_H
