# Waiting for a server of this project (nvx-sim, nvx-bench-net) to listen, shared by the test scripts,
# scripts/demo.sh and scripts/bench.sh:
#   . tests/lib/listening.sh
#   wait_listening PID FILE
# waits until the server PID has printed "listening on 127.0.0.1:PORT" as the first line of FILE (its
# output, emptied before the server starts) and sets port. Fails (status 1, port empty) when the line has not come within 10 s or the
# server has ended.
wait_listening() {
  local pid=$1 file=$2 _
  port=
  for _ in $(seq 200); do
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$file")
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  # It may have printed the line and ended in the same moment.
  port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$file")
  [ -n "$port" ]
}
