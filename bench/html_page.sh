#!/usr/bin/env bash
# tamrisk-render --html on one hour of 44.1 kHz stereo (a tone, a sweep and
# noise made with sox): the time to write the page, its size, and the time
# headless chromium takes to draw its first frame.
# usage: bash bench/html_page.sh [TAMRISK-RENDER] [MINUTES]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
render="${1:-$here/build/native-release/bin/tamrisk-render}"
minutes="${2:-60}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seconds=$((minutes * 60))
sox -n -r 44100 -c 1 "$work/tone.wav" synth "$seconds" sine 1000 vol 0.1
sox -n -r 44100 -c 1 "$work/sweep.wav" synth "$seconds" sine 50:16000 vol 0.05
sox -n -r 44100 -c 1 "$work/noise.wav" synth "$seconds" pinknoise vol 0.001
sox -m "$work/tone.wav" "$work/sweep.wav" "$work/noise.wav" -c 2 "$work/hour.wav"
rm -f "$work/tone.wav" "$work/sweep.wav" "$work/noise.wav"
echo "input: $minutes min of 44.1 kHz stereo"
/usr/bin/time -f "tamrisk-render --html: %e s, %M KB peak memory" "$render" "$work/hour.wav" --html "$work/hour.html"
node "$here/bench/html_first_frame.js" "$work/hour.html" 5
