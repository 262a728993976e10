// The target address of a load run: numeric IPv4 only (as inet_pton reads a dotted quad; "127.0.0.08" or
// "127.+0.0.1" are no numbers and are refused, not looked up by name), or "localhost", resolved, each of
// its addresses checked. Only loopback targets unless remote ones are allowed. The parent checks the
// target given; each worker checks again the one it is handed.
#ifndef NVX_TOOLS_LOAD_ADDRESS_H
#define NVX_TOOLS_LOAD_ADDRESS_H

#include <string>

namespace load {

// True when address is a numeric IPv4 address in 127.0.0.0/8.
bool IsLoopbackNumber(const std::string &address);

// The numeric address to connect to for given ("localhost" resolved); false with *why when given is
// neither a numeric IPv4 address nor localhost, or is not loopback while allowRemote is false.
bool ResolveTarget(const std::string &given, bool allowRemote, std::string *numeric, std::string *why);

}  // namespace load

#endif  // NVX_TOOLS_LOAD_ADDRESS_H
