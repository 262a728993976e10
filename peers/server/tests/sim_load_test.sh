#!/usr/bin/env bash
# ctest sim_load: nvx-sim-load against nvx-sim briefly (loopback, one second a scenario), so that the
# measuring client keeps working: every scenario runs with no error. No figure is checked.
#   usage: sim_load_test.sh NVX-SIM-LOAD NVX-SIM
set -uo pipefail
load=$1 sim=$2
failures=0
check() {  # name, expected text, output
  if grep -qF -- "$2" <<<"$3"; then echo "ok: $1"; else echo "FAILED: $1: $3"; failures=$((failures + 1)); fi
}
out=$("$load" --sim "$sim" --scenario persistent --clients 4 --seconds 1 2>&1)
check "persistent code logins" " errors=0 " "$out"
out=$("$load" --sim "$sim" --scenario new-connection --clients 8 --seconds 1 2>&1)
check "a connection per login" " errors=0 " "$out"
out=$("$load" --sim "$sim" --scenario cert --clients 2 --seconds 1 2>&1)
check "mode-2 certificate logins" " errors=0 " "$out"
out=$("$load" --sim "$sim" --scenario idle --clients 200 --seconds 1 2>&1)
check "idle connections held, a login beside them" "idle connections=200 of 200 " "$out"
check "idle connections held, a login beside them" "login_beside=ok" "$out"
out=$("$load" --sim "$sim" --scenario slow --clients 50 --seconds 2 2>&1)
check "every slot held by slow connections, a login beside them" "login_beside=ok" "$out"
out=$("$load" --echo --scenario persistent --clients 2 --seconds 1 2>&1)
check "the echo floor" " errors=0 " "$out"
exit $((failures > 0))
