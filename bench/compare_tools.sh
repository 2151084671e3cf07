#!/usr/bin/env bash
# tamrisk-render beside sox's spectrogram and ffmpeg's showspectrumpic, in
# one run, on inputs made here:
#  1. one hour of 44.1 kHz stereo: tamrisk-render --overview --png --csv,
#     sox FILE -n spectrogram, ffmpeg showspectrumpic (wall time and peak
#     resident memory);
#  2. a folder of one-minute files: tamrisk-render --jobs (one per core)
#     against a shell loop of sox spectrogram over the same files;
#  3. ten minutes of 48 kHz, the flat spectrogram at 1200x600 at full
#     resolution (a row per pixel row, overlapping frames) against sox's
#     spectrogram of the same size, run in turn.
# Prints the figures and their ratios; a benchmark, not a test.
#
#   bench/compare_tools.sh [--runs N] [--files N] [--limit SECONDS] [--work DIR]
#
# --runs: runs per program (default 3); --files: files in the folder
# (default 200); --limit: a single run longer than this is stopped and
# reported as a lower bound (default 300); --work: where the inputs go
# (default a temporary directory, removed afterwards; about 2.8 GB).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/measure.sh

runs=3 files=200 limit=300 work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --limit) limit="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--files N] [--limit SECONDS] [--work DIR]" >&2; exit 2 ;;
    esac
done
bench_need sox ffmpeg cmake
[ -x /usr/bin/time ] || { echo "bench: GNU time (/usr/bin/time) is missing; bash tools/setup.sh installs it" >&2; exit 2; }

cmake --preset native-release >/dev/null
cmake --build --preset native-release -j"$(nproc)" --target tamrisk-render >/dev/null
render="$PWD/build/native-release/bin/tamrisk-render"
cores="$(nproc)"

if [ -z "$work" ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cd "$work"

echo "machine: $cores cores, $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo); $(sox --version | head -n 1 | sed 's/^sox: *//'); $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3); tamrisk-render $("$render" --version | cut -d' ' -f2)"

# Programme-like material: a slow sweep, a steady tone and pink noise.
if [ ! -s hour.wav ]; then
    sox -n -r 44100 -c 2 -b 16 hour.wav synth 3600 sine 100-12000 sine 1000 pinknoise gain -12
fi
echo
echo "1. one hour of 44.1 kHz stereo, 16-bit WAV ($(du -m hour.wav | cut -f1) MB)"
measure "tamrisk-render --overview" "$runs" "$limit" "$render" hour.wav --overview --png ours.png --csv ours.csv
ours_min=$MEASURED_MIN ours_median=$MEASURED_MEDIAN ours_peak=$MEASURED_PEAK_KB
measure "sox spectrogram" "$runs" "$limit" sox hour.wav -n spectrogram -o sox.png
sox_min=$MEASURED_MIN sox_median=$MEASURED_MEDIAN
measure "ffmpeg showspectrumpic" "$runs" "$limit" ffmpeg -nostdin -loglevel error -y -i hour.wav \
    -lavfi showspectrumpic=s=579x412 ffmpeg.png
ffmpeg_median=$MEASURED_MEDIAN ffmpeg_stopped=$MEASURED_STOPPED
echo "  tamrisk-render / sox, time:        min $(ratio "$ours_min" "$sox_min"), median $(ratio "$ours_median" "$sox_median") (goal: at most 0.5)"
if [ "$ffmpeg_stopped" -eq 1 ]; then
    echo "  tamrisk-render / ffmpeg, time:     below $(ratio "$ours_median" "$ffmpeg_median") (ffmpeg stopped at the limit)"
else
    echo "  tamrisk-render / ffmpeg, time:     median $(ratio "$ours_median" "$ffmpeg_median")"
fi
echo "  tamrisk-render peak resident:      $(awk -v k="$ours_peak" 'BEGIN { printf "%.1f", k / 1024 }') MB (goal: below 100 MB)"

echo
echo "2. $files one-minute files (44.1 kHz stereo, 16-bit WAV)"
mkdir -p folder
have=$(find folder -name '*.wav' | wc -l)
if [ "$have" -ne "$files" ]; then
    rm -rf folder && mkdir folder
    # Each its own tone, made in parallel.
    seq 1 "$files" | xargs -P "$cores" -I{} sh -c \
        'sox -n -r 44100 -c 2 -b 16 "folder/file{}.wav" synth 60 sine $((200 + {} * 37)) pinknoise gain -12'
fi
sox_loop() {
    rm -rf sox-out && mkdir sox-out
    local f
    for f in folder/*.wav; do
        sox "$f" -n spectrogram -o "sox-out/$(basename "$f" .wav).png"
    done
}
export -f sox_loop
measure "tamrisk-render --jobs $cores" "$runs" "$limit" "$render" --out-dir ours-out --png --jobs "$cores" folder
ours_min=$MEASURED_MIN ours_median=$MEASURED_MEDIAN
measure "shell loop of sox spectrogram" "$runs" "$limit" bash -c sox_loop
sox_min=$MEASURED_MIN sox_median=$MEASURED_MEDIAN
echo "  sox loop / tamrisk-render, time:   min $(ratio "$sox_min" "$ours_min"), median $(ratio "$sox_median" "$ours_median") (goal: at least 4)"

echo
echo "3. ten minutes of 48 kHz mono, 16-bit WAV: the flat spectrogram at 1200x600"
if [ ! -s ten.wav ]; then
    sox -n -r 48000 -c 1 -b 16 ten.wav synth 600 sine 100-12000 sine 1000 pinknoise gain -12
fi
measure_interleaved "$runs" "$limit" "tamrisk-render spectrogram" "sox spectrogram -x 1200 -y 600" -- \
    "$render" ten.wav --overview --view spectrogram --size 1200x600 --png ten-ours.png -- \
    sox ten.wav -n spectrogram -x 1200 -y 600 -o ten-sox.png
echo "  tamrisk-render / sox, time:        min $(ratio "$A_MIN" "$B_MIN"), median $(ratio "$A_MEDIAN" "$B_MEDIAN") (goal: at most 1)"
