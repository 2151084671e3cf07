#!/usr/bin/env bash
# The UI as a user sees it: jalv.gtk3 on an Xvfb of this test's own and a
# JACK server of its own (the dummy driver), jack_simple_client's tone
# connected to the plug-in's input, and a capture of the X server's screen
# (check_ui_on_screen.py) showing the waterfall embedded in jalv's window
# with its labels and the tone's wall at 1 kHz. jalv must then quit
# cleanly on SIGTERM, the UI's render thread stopped with it.
# The server runs at 200 kHz: jack_simple_client plays a table of 200
# samples, so its first tone is then 1 kHz. Its periods are long (41 ms):
# a sanitizer build of the analysis on a loaded machine would miss short
# ones, and JACK then drops the client from its graph.
# Usage: jalv_ui.sh BUNDLE_DIR [PNG]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../tools/display.sh"
source "$here/jack_server.sh"
work="$(mktemp -d)"
export NO_AT_BRIDGE=1
export LV2_PATH="${LV2_PATH:-$(dirname "$1")}"
pids=()
cleanup() {
    stop_jack_processes
    tamrisk_display_cleanup
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { echo "FAIL: $*"; fail=1; }

tamrisk_own_display
start_jack_server tamrisk-jalv-ui "$work/jackd.log" 200000 8192 || exit 1
pids+=("$jack_server_pid")
jack_simple_client tones >"$work/tones.log" 2>&1 &
pids+=($!)

# GTK's start deadlocks with the address sanitizer's runtime preloaded (its
# lazy start inside a gettext lock); the runtime comes with the plug-in's
# library instead, which the sanitizer allows with its link-order check off.
# The level range is moved up by the tone's 6 dB over the dialog's demo,
# so that the wall has the dialog's colours.
jalv.gtk3 -n tamrisk-ui -c z_min=-80 -c z_max=10 urn:tamrisk3d:analyser >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
for ((i = 0; i < 100; ++i)); do jack_lsp 2>/dev/null | grep -qx tamrisk-ui:in && break; sleep 0.1; done
jack_connect tones:output1 tamrisk-ui:in || check "could not connect the tone to the plug-in"
jack_lsp -c | grep -A1 -x tamrisk-ui:in | grep -q 'tones:output1' || check "the plug-in's input is not connected"
# Five seconds of history: the wall spans the time axis.
sleep 5
threads=$(ls /proc/$jalv/task 2>/dev/null | wc -l)
python3 "$here/check_ui_on_screen.py" --title "Tamrisk 3D" --program jalv.gtk3 ${2:+--png "$2"} || check "the waterfall is not on the screen"
kill -TERM "$jalv"
for ((i = 0; i < 50; ++i)); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$jalv" 2>/dev/null; then
    check "jalv.gtk3 did not quit on SIGTERM"
else
    wait "$jalv"
    rc=$?
    [ "$rc" = 0 ] || check "jalv.gtk3 ended with $rc"
fi
grep -q 'UI: *urn:tamrisk3d:ui' "$work/jalv.log" || check "jalv did not choose the plug-in's UI: $(cat "$work/jalv.log")"
grep -Eqi 'sanitizer|X Error|BadWindow|BadDrawable|zombified' "$work/jalv.log" && check "$(cat "$work/jalv.log")"
kill -0 "${pids[0]}" 2>/dev/null || check "the JACK server died"
[ "$fail" = 0 ] && echo "ok: jalv.gtk3 showed the waterfall of the tone (its $threads threads) and quit cleanly"
exit $fail
