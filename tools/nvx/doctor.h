// nvx doctor: checks an installation exactly as the engine will see it from this executable, one line
// per check (ok / warn / fail with a hint), in text or JSON. Reads the configuration with the engine's
// own code; loads plug-ins only to look at their entry points and GetSupplierInfo (no session, no
// password). Returns 0 without a failure, 5 for an installation failure, 3 when only the server failed.
#ifndef NVX_TOOLS_DOCTOR_H
#define NVX_TOOLS_DOCTOR_H

#include "cli.h"

namespace host {

int RunDoctor(const cli::Options &o);

}  // namespace host

#endif  // NVX_TOOLS_DOCTOR_H
