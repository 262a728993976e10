// Function 5001, the login function: its phases (1 prepare / SMS request, 2 login, 9 re-login) for the
// code method (1) and the SMS method (3).
#ifndef NVX_SIM_FUNCTION_5001_H
#define NVX_SIM_FUNCTION_5001_H

#include "record.h"
#include "server_state.h"

namespace sim {

constexpr int kPhasePrepare = 1;
constexpr int kPhaseLogin = 2;
constexpr int kPhaseReLogin = 9;

// Counts a failed attempt of account; the attempt that reaches --lock-after locks it (every method). The
// caller holds account.mutex.
void CountFailure(ServerState &state, Account &account);

// Reads the phase and the login method and hands the request to the method's handler.
Record Handle5001(ServerState &state, ConnectionState &connection, const Record &request);

// Method 1: phase 2 checks the password and the account's typed code; phase 9 also the token.
Record HandleCodeLogin(ServerState &state, ConnectionState &connection, const Record &request, int phase);
// Method 3: phase 1 checks the password and sends a fresh SMS code; phase 2 checks password and code;
// phase 9 also the token.
Record HandleSmsLogin(ServerState &state, ConnectionState &connection, const Record &request, int phase);

}  // namespace sim

#endif  // NVX_SIM_FUNCTION_5001_H
