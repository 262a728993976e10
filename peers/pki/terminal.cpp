#include "terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace nvx::pki {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool PromptHidden(const char *prompt, std::string *line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved;
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
  }
  if (got && !line->empty() && line->back() == '\r') line->pop_back();
  return got;
}

}  // namespace nvx::pki
