// Text that came from outside (a server's answer, a plug-in's or the engine's message, a log line read
// back) made safe to print on a terminal: it can no longer move the cursor, retitle or clear the screen.
#ifndef NVX_TOOLS_COMMON_TERMINAL_TEXT_H
#define NVX_TOOLS_COMMON_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace tool {

// Returns utf8 with every byte that could drive a terminal shown as an escape: bytes below 0x20 and 0x7F
// as \r, \n, \t or \xHH, the C1 controls U+0080 to U+009F (C2 80 to C2 9F) as \u0080 to \u009F, and every
// byte that is not part of a well-formed UTF-8 sequence as \xHH (a lone 0x9B is CSI to some terminals).
// A backslash is left as it is. Well-formed text without control characters comes back unchanged.
std::string EscapeForTerminal(std::string_view utf8);

}  // namespace tool

#endif  // NVX_TOOLS_COMMON_TERMINAL_TEXT_H
