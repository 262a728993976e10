# One Wine session for a series of Win32 programs, sourced by bash scripts (make test, make demo):
#   . cmake/wine-session.sh; wine_session_start; ...programs through cmake/wine-run.sh...; wine_session_end
# Left to itself, Wine ends its session a few seconds after the last program, and a program started
# meanwhile loses its output, hangs or dies. So the session runs Wine's server as a child of the calling
# shell (in the foreground, persistent: its end is seen, and a crash of it is told apart from a test's
# failure) and one program of its own from start to end (it holds the desktop); the system processes it
# starts have only that program's streams, no test's output pipe. The end stops all of it.
# The prefix is the project's own (cmake/wine-run.sh names it), created once before any program runs.

wine_session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_session_dir=
wine_session_server=
wine_session_holder=

wine_session_server_command() {  # wine_session_server_command ARGS...: wineserver on the project's prefix
  WINEPREFIX=$("$wine_session_root/cmake/wine-run.sh" --prefix) WINEDEBUG=-all wineserver "$@"
}

wine_session_running() {  # wine_session_running PID: alive, not a child that ended and waits to be reaped
  kill -0 "$1" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# wine_session_sweep: ends every process still running in the project's prefix (what a crashed server
# left: its programs hang for ever without it).
wine_session_sweep() {
  local prefix pid
  prefix=$("$wine_session_root/cmake/wine-run.sh" --prefix)
  for pid in $(pgrep -f '\.exe|wineserver'); do
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in
      */wine | */wine-preloader | */wine64 | */wine64-preloader | */wineserver*) ;;
      *) continue ;;
    esac
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$prefix"; } 2>/dev/null && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

# wine_session_prefix: creates the project's Wine prefix if it is not there (before many programs start
# at once, each of which would otherwise try to create it).
wine_session_prefix() {
  local prefix
  prefix=$("$wine_session_root/cmake/wine-run.sh" --prefix)
  [ -f "$prefix/system.reg" ] && return 0
  echo "wine: creating the prefix $prefix"
  mkdir -p "$prefix"
  "$wine_session_root/cmake/wine-run.sh" wineboot -i </dev/null >/dev/null 2>&1
  wine_session_server_command -w 2>/dev/null
  [ -f "$prefix/system.reg" ] || { echo "wine: could not create the prefix $prefix" >&2; return 1; }
}

# wine_session_start: returns once the server listens and the session's own program runs.
wine_session_start() {
  local i
  wine_session_prefix || return 1
  wine_session_server_command -k 2>/dev/null  # what a run that was killed left on the prefix
  wine_session_server_command -w 2>/dev/null
  wine_session_sweep
  wine_session_dir=$(mktemp -d)
  WINEPREFIX=$("$wine_session_root/cmake/wine-run.sh" --prefix) WINEDEBUG=-all \
    wineserver -f -p </dev/null >"$wine_session_dir/server.out" 2>&1 &
  wine_session_server=$!  # the server itself (a simple command, not a subshell)
  for ((i = 0; i < 300; i++)); do
    [ -S "$(readlink "/proc/$wine_session_server/cwd" 2>/dev/null)/socket" ] && break
    wine_session_running "$wine_session_server" || break
    sleep 0.05
  done
  # cmd waits for a line on its standard input, the write end of which only this shell holds (bash keeps
  # a coprocess's descriptors out of the programs it starts afterwards).
  coproc WINE_SESSION_HOLDER {
    exec "$wine_session_root/cmake/wine-run.sh" cmd /c "echo ready& set /p _=" >"$wine_session_dir/holder.out" 2>/dev/null
  }
  wine_session_holder=$WINE_SESSION_HOLDER_PID
  for ((i = 0; i < 600; i++)); do
    grep -q ready "$wine_session_dir/holder.out" 2>/dev/null && return 0
    wine_session_running "$wine_session_holder" && wine_session_running "$wine_session_server" || break
    sleep 0.1
  done
  echo "wine: the session did not start" >&2
  wine_session_end
  return 1
}

# wine_session_watch PID: while PID (a process group's leader) runs, ends its group and what runs in the
# prefix as soon as the server has crashed (its programs would hang until their time limits).
wine_session_watch() {
  while kill -0 "$1" 2>/dev/null; do
    if ! wine_session_running "$wine_session_server"; then
      kill -TERM -- "-$1" 2>/dev/null
      wine_session_sweep
      return 0
    fi
    sleep 0.5
  done
}

# wine_session_end: stops the session's program, then the server and everything it still runs. Fails,
# saying so, when the server had ended before (it crashed: what ran in the session cannot be trusted).
wine_session_end() {
  local status=0 i
  [ -n "$wine_session_dir" ] || return 0
  if ! wine_session_running "$wine_session_server"; then
    echo "wine: Wine's server ended during the session: $(tail -n 1 "$wine_session_dir/server.out")" >&2
    status=1
  fi
  local holder_input=${WINE_SESSION_HOLDER[1]:-}
  [ -n "$holder_input" ] && exec {holder_input}>&-
  wine_session_server_command -k 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    wine_session_running "$wine_session_server" || wine_session_running "$wine_session_holder" || break
    sleep 0.1
  done
  # A program whose server crashed can hang for ever; nothing of the session may outlive it.
  kill -9 "$wine_session_server" "$wine_session_holder" 2>/dev/null
  wait "$wine_session_server" "$wine_session_holder" 2>/dev/null
  wine_session_sweep
  rm -rf "$wine_session_dir"
  wine_session_dir=
  return $status
}
