#!/usr/bin/env bash
# tamrisk-render against ffmpeg's showspectrumpic on the same 10-minute
# 48 kHz file, decode to picture (and, for us, the history CSV too). Both
# are timed the same way (bench/measure.sh: GNU time, standard input from
# /dev/null, several runs, minimum and median); prints the figures and the
# ratio. A benchmark, not a test.
#
#   bench/compare_ffmpeg.sh [--runs N] [--limit SECONDS]
#
# A run longer than --limit (default 900 s) is stopped and reported as a
# lower bound.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/measure.sh

runs=3 limit=900
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --limit) limit="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--limit SECONDS]" >&2; exit 2 ;;
    esac
done
bench_need ffmpeg cmake
[ -x /usr/bin/time ] || { echo "bench: GNU time (/usr/bin/time) is missing; bash tools/setup.sh installs it" >&2; exit 2; }

cmake --preset native-release >/dev/null
cmake --build --preset native-release -j"$(nproc)" --target tamrisk-render >/dev/null
render="$PWD/build/native-release/bin/tamrisk-render"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Ten minutes of programme-like material: a tone and pink noise.
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=1000:duration=600:sample_rate=48000" \
    -f lavfi -i "anoisesrc=color=pink:duration=600:sample_rate=48000:amplitude=0.05" \
    -filter_complex "amix=inputs=2:normalize=0" -ac 1 -c:a pcm_s16le "$work/ten_minutes.wav" </dev/null

echo "10 minutes of 48 kHz mono, 16-bit WAV; $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3)"
measure "tamrisk-render (PNG + CSV)" "$runs" "$limit" "$render" "$work/ten_minutes.wav" \
    --png "$work/ours.png" --csv "$work/ours.csv"
ours=$MEASURED_MEDIAN
measure "ffmpeg showspectrumpic" "$runs" "$limit" ffmpeg -nostdin -loglevel error -y -i "$work/ten_minutes.wav" \
    -lavfi showspectrumpic=s=579x412 "$work/theirs.png"
theirs=$MEASURED_MEDIAN
if [ "$MEASURED_STOPPED" -eq 1 ]; then
    echo "  ratio ours / ffmpeg, median:      below $(ratio "$ours" "$theirs") (ffmpeg stopped at the limit)"
else
    echo "  ratio ours / ffmpeg, median:      $(ratio "$ours" "$theirs") (goal: below 0.333)"
fi
