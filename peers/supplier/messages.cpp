/*
 * Defines the supplier's message texts, one array per NVX_TEXT entry.
 */
#include "messages.h"

namespace nvx::refca {

#define NVX_TEXT(name, text) extern const char name[] = text;
#include "refca_messages_gbk.inc"
#undef NVX_TEXT

}  // namespace nvx::refca
