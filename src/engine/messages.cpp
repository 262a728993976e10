// Defines the catalogue from the GBK copy of messages.inc that the build generates.
#include "messages.h"

namespace nvx {

#define NVX_TEXT(name, text) extern const char name[] = text;
#include "messages_gbk.inc"
#undef NVX_TEXT

}  // namespace nvx
