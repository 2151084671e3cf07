#!/usr/bin/env bash
# tamrisk-host interrupted from its terminal (SIGINT, which Wine delivers as
# Ctrl-C): the summary is printed, the plug-in unloaded, and the exit code
# says the run did not finish.
#   host_interrupt.sh WINE_RUN TAMRISK_HOST_EXE
set -uo pipefail
run="$1" exe="$2"
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT

# The demo signal plays ten seconds in real time: ample time to interrupt it
# once it has started.
"$run" "$exe" --no-dialog >"$out" 2>"$err" &
pid=$!
for _ in $(seq 600); do
    grep -q '^host:' "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
code=$?

fail=0
check() { if ! grep -q -- "$2" "$1"; then echo "missing in ${1##*/}: $2"; fail=1; fi; }
[ "$code" -eq 130 ] || { echo "exit code $code, expected 130"; fail=1; }
check "$out" '(interrupted)'
check "$out" 'unloaded cleanly'
check "$err" 'tamrisk-host: interrupted'
if [ "$fail" -ne 0 ]; then
    echo "--- standard output"; cat "$out"
    echo "--- standard error"; cat "$err"
fi
exit "$fail"
