// The reference supplier plug-in's texts, as GBK bytes (see messages.inc).
#ifndef NVX_PEERS_SUPPLIER_MESSAGES_H
#define NVX_PEERS_SUPPLIER_MESSAGES_H

namespace nvx::refca {

#define NVX_TEXT(name, text) extern const char name[];
#include "messages.inc"
#undef NVX_TEXT

}  // namespace nvx::refca

#endif  // NVX_PEERS_SUPPLIER_MESSAGES_H
