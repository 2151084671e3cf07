#!/usr/bin/env bash
# The LV2 UI's processor time in jalv.gtk3 (prints figures; not a test):
# on an Xvfb of its own (Mesa's llvmpipe through GLX) and a JACK server of
# its own (the dummy driver, 48 kHz, 256-sample periods), for SECONDS
# (default 10) each, in rounds that take turns so that other load falls on
# all alike:
#   playing   the UI open, jack_simple_client's tones into the plug-in
#   silence   the UI open, nothing connected (the history still scrolls)
#   generic   jalv's own controls instead of the UI, the tones playing
# Each prints jalv's whole process, the UI's render thread with the
# driver threads it starts ("tamrisk-render") and llvmpipe's rasteriser
# threads, in per cent of one core, from /proc/<pid>/stat.
# Usage: ui_cpu.sh BUNDLE_DIR [SECONDS] [ROUNDS]
# Build the bundle with the native-release preset for figures that mean
# anything (a sanitizer build's are several times higher).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../tools/display.sh"
source "$here/../../tests/lv2/jack_server.sh"
bundle="$(cd "$1" && pwd)"
seconds="${2:-10}"
rounds="${3:-3}"
export LV2_PATH="$(dirname "$bundle")" NO_AT_BRIDGE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:verify_asan_link_order=0}"
work="$(mktemp -d)"
pids=()
cleanup() {
    stop_jack_processes
    tamrisk_display_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
tamrisk_own_display >/dev/null
start_jack_server tamrisk-bench-ui "$work/jackd.log" || exit 1
pids+=("$jack_server_pid")
jack_simple_client tones >/dev/null 2>&1 &
pids+=($!)
ticks=$(getconf CLK_TCK)

# utime + stime of a /proc stat file, in clock ticks.
cpu_of() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "$1" 2>/dev/null || echo 0; }

# utime + stime summed over the process's threads whose name matches $2.
threads_cpu() {
    local t sum=0
    for t in /proc/$1/task/*; do
        [[ "$(cat "$t/comm" 2>/dev/null)" == $2 ]] && sum=$((sum + $(cpu_of "$t/stat")))
    done
    echo $sum
}

measure() {  # case
    local how="$1" args=() jalv
    [ "$how" = generic ] && args=(-g)
    jalv.gtk3 "${args[@]}" -n bench urn:tamrisk3d:analyser >"$work/jalv.log" 2>&1 &
    jalv=$!
    for ((i = 0; i < 100; ++i)); do jack_lsp 2>/dev/null | grep -qx bench:in && break; sleep 0.1; done
    [ "$how" != silence ] && jack_connect tones:output1 bench:in
    sleep 2  # the window up and the history filling
    # The render thread's name is also taken by the driver's threads it
    # starts; llvmpipe's rasteriser threads have their own.
    local p0 r0 l0 p1 r1 l1
    p0=$(cpu_of /proc/$jalv/stat); r0=$(threads_cpu $jalv 'tamrisk-render'); l0=$(threads_cpu $jalv 'llvmpipe-*')
    sleep "$seconds"
    p1=$(cpu_of /proc/$jalv/stat); r1=$(threads_cpu $jalv 'tamrisk-render'); l1=$(threads_cpu $jalv 'llvmpipe-*')
    kill -TERM "$jalv"; wait "$jalv" 2>/dev/null
    awk -v c="$how" -v p=$((p1 - p0)) -v r=$((r1 - r0)) -v l=$((l1 - l0)) -v s="$seconds" -v t="$ticks" 'BEGIN {
        printf "  %-8s jalv.gtk3 %5.1f %%", c, 100 * p / t / s
        if (c != "generic") printf ", the render thread (and its driver threads) %5.1f %%, llvmpipe %5.1f %%", 100 * r / t / s, 100 * l / t / s
        printf "\n" }'
}

echo "jalv.gtk3 with the Tamrisk 3D UI on Xvfb (llvmpipe), ${seconds} s a case, per cent of one core:"
for ((round = 1; round <= rounds; ++round)); do
    echo "round $round"
    for how in playing silence generic; do measure "$how"; done
done
