// Function 5002: the host changes an account's login password (request field 7 the current one, field 8
// the new one). It lets a host show the engine's full certificate re-login, which follows a changed
// password. The change lasts as long as the simulator runs; the accounts file is not written.
#ifndef NVX_SIM_FUNCTION_5002_H
#define NVX_SIM_FUNCTION_5002_H

#include "record.h"
#include "server_state.h"

namespace sim {

Record Handle5002(ServerState &state, ConnectionState &connection, const Record &request);

}  // namespace sim

#endif  // NVX_SIM_FUNCTION_5002_H
