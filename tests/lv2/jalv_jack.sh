#!/usr/bin/env bash
# The plug-in in a real host: console jalv on a JACK server of this test's
# own (the dummy driver, a name of this test's own), fed by jack_simple_client's tones
# through jack_connect, with "FFT len " changed from jalv's console: jalv's
# worker makes the new length while audio runs, and the plug-in's output
# control shows the length it analyses at (jalv's "monitors" prints it). jalv must
# leave cleanly both when its standard input closes and on SIGTERM.
# Usage: jalv_jack.sh BUNDLE_DIR
set -uo pipefail
work="$(mktemp -d)"
source "$(dirname "${BASH_SOURCE[0]}")/jack_server.sh"
pids=()
cleanup() {
    local p
    exec 3>&- 2>/dev/null
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { echo "FAIL: $*"; fail=1; }

# Periods of 1024: a sanitizer build on a loaded machine misses 256-sample
# deadlines, and jalv then drops the cycles its worker answers in.
start_jack_server tamrisk-jalv "$work/jackd.log" 48000 1024 || exit 1
pids+=("$jack_server_pid")
jack_simple_client tones >"$work/tones.log" 2>&1 &
pids+=($!)

# Waits up to $2 tenths of a second for process $1 to end; its status in rc.
wait_end() {
    local i
    for ((i = 0; i < $2; ++i)); do
        kill -0 "$1" 2>/dev/null || { wait "$1"; rc=$?; return 0; }
        sleep 0.1
    done
    return 1
}
# Asks jalv for its output controls until file $1 shows $2, for up to 10 s.
wait_monitor() {
    local i
    for ((i = 0; i < 100; ++i)); do
        echo monitors >&3
        sleep 0.1
        grep -q "$2" "$1" && return 0
    done
    return 1
}
# Waits for a port to appear.
wait_port() {
    local i
    for ((i = 0; i < 100; ++i)); do jack_lsp 2>/dev/null | grep -qx "$1" && return 0; sleep 0.1; done
    return 1
}

run_jalv() {  # name how (stdin | sigterm)
    local name="$1" how="$2"
    mkfifo "$work/$name.in"
    # jalv's console writes through stdio: line by line, so that it can be
    # read while jalv runs.
    env ${TAMRISK_HOST_PRELOAD:+LD_PRELOAD=$TAMRISK_HOST_PRELOAD} stdbuf -oL jalv -n "$name" -x urn:tamrisk3d:analyser \
        <"$work/$name.in" >"$work/$name.log" 2>&1 &
    local jalv=$!
    pids+=($jalv)
    exec 3>"$work/$name.in"
    wait_port "$name:in" || { check "$name: no input port"; cat "$work/$name.log"; return; }
    wait_port "tones:output1" || { check "no tone client"; return; }
    jack_connect tones:output1 "$name:in" || check "$name: could not connect"
    jack_lsp -c | grep -A1 -x "$name:in" | grep -q 'tones:output1' || check "$name: input not connected"
    sleep 0.3
    for n in 1024 8192; do
        echo "fft_len = $n" >&3
        wait_monitor "$work/$name.log" "fft_len_analysed = $n" || check "$name: the analysis did not take FFT length $n"
    done
    rc=-1
    if [ "$how" = stdin ]; then
        exec 3>&-
    else
        kill -TERM "$jalv"
        exec 3>&-
    fi
    wait_end "$jalv" 50 || { check "$name: jalv did not quit ($how)"; return; }
    [ "$rc" = 0 ] || check "$name: jalv ended with $rc ($how)"
    grep -q 'fft_len = 8192' "$work/$name.log" || check "$name: the console's control change did not reach jalv"
    grep -Eqi 'error|sanitizer|warning' "$work/$name.log" && check "$name: $(cat "$work/$name.log")"
    kill -0 "${pids[0]}" 2>/dev/null || check "the JACK server died"
}

run_jalv tamrisk-stdin stdin
run_jalv tamrisk-term sigterm
[ "$fail" = 0 ] && echo "ok: jalv ran the plug-in on JACK and quit cleanly on end of input and on SIGTERM"
exit $fail
