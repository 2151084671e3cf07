#!/usr/bin/env bash
# tamrisk-render beside sox's spectrogram (and ffmpeg's showspectrumpic) on
# inputs made here, each pair run interleaved, with wall time and peak
# resident memory (GNU time; minimum and median of the runs):
#  1. ten minutes of 48 kHz: --overview --view spectrogram --size 1200x600
#     against sox FILE -n spectrogram -x 1200 -y 600;
#  2. one hour of 44.1 kHz stereo, the same view; and --version alone
#     (bench/compare_ffmpeg.sh holds ffmpeg's showspectrumpic against it);
#  3. a folder of one-minute files: tamrisk-render --out-dir --jobs (one
#     per core), the waterfall and the flat view, against sox spectrogram
#     under xargs -P with as many at once.
# Prints the figures, their ratios and the goals; a benchmark, not a test.
#
#   bench/compare_tools.sh [--runs N] [--files N] [--limit SECONDS] [--only 1|2|3] [--work DIR]
#
# --runs: rounds (default 3); --files: files in the folder (default 200);
# --limit: a run longer than this is stopped and counted as a lower bound
# (default 900); --only: that comparison alone (default all); --work:
# where the inputs go (default a temporary directory, removed afterwards;
# about 3 GB).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source bench/measure.sh

runs=3 files=200 limit=900 work="" only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --limit) limit="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --only) only="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--files N] [--limit SECONDS] [--only 1|2|3] [--work DIR]" >&2; exit 2 ;;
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
view="--overview --view spectrogram --size 1200x600"

wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# Programme-like material: a slow sweep, a steady tone and pink noise.
if wanted 1; then
[ -s ten.wav ] || sox -n -r 48000 -c 1 -b 16 ten.wav synth 600 sine 100-12000 sine 1000 pinknoise gain -12
echo
echo "1. ten minutes of 48 kHz mono, 16-bit WAV, a 1200x600 spectrogram"
interleave "$runs" "$limit" \
    "tamrisk-render $view" "'$render' ten.wav $view --png ours.png" \
    "sox spectrogram -x 1200 -y 600" "sox ten.wav -n spectrogram -x 1200 -y 600 -o sox.png"
echo "  tamrisk-render / sox, time:        min $(ratio "${INTERLEAVED_MIN[0]}" "${INTERLEAVED_MIN[1]}"), median $(ratio "${INTERLEAVED_MEDIAN[0]}" "${INTERLEAVED_MEDIAN[1]}") (goal: at most 1)"

fi

if wanted 2; then
[ -s hour.wav ] || sox -n -r 44100 -c 2 -b 16 hour.wav synth 3600 sine 100-12000 sine 1000 pinknoise gain -12
echo
echo "2. one hour of 44.1 kHz stereo, 16-bit WAV ($(du -m hour.wav | cut -f1) MB), the same view"
interleave "$runs" "$limit" \
    "tamrisk-render $view" "'$render' hour.wav $view --png ours.png" \
    "sox spectrogram -x 1200 -y 600" "sox hour.wav -n spectrogram -x 1200 -y 600 -o sox.png" \
    "tamrisk-render --version" "'$render' --version"
echo "  tamrisk-render / sox, time:        min $(ratio "${INTERLEAVED_MIN[0]}" "${INTERLEAVED_MIN[1]}"), median $(ratio "${INTERLEAVED_MEDIAN[0]}" "${INTERLEAVED_MEDIAN[1]}") (goal: at most 0.5)"
echo "  tamrisk-render peak resident:      $(megabytes "${INTERLEAVED_PEAK_KB[0]}") MB (goal: below 50 MB)"
echo "  tamrisk-render --version peak:     $(megabytes "${INTERLEAVED_PEAK_KB[2]}") MB (goal: below 10 MB)"
fi

wanted 3 || exit 0
echo
echo "3. $files one-minute files (44.1 kHz stereo, 16-bit WAV), $cores at once"
mkdir -p folder
have=$(find folder -name '*.wav' | wc -l)
if [ "$have" -ne "$files" ]; then
    rm -rf folder && mkdir folder
    # Each its own tone, made in parallel.
    seq 1 "$files" | xargs -P "$cores" -I{} sh -c \
        'sox -n -r 44100 -c 2 -b 16 "folder/file{}.wav" synth 60 sine $((200 + {} * 37)) pinknoise gain -12'
fi
interleave "$runs" "$limit" \
    "tamrisk-render --jobs $cores (waterfall)" "rm -rf w && '$render' --out-dir w --png --jobs $cores folder" \
    "tamrisk-render --jobs $cores $view" "rm -rf s && '$render' --out-dir s --png --jobs $cores $view folder" \
    "xargs -P $cores sox spectrogram" "rm -rf x && mkdir x && find folder -name '*.wav' -print0 | xargs -0 -P $cores -I{} sh -c 'sox \"\$1\" -n spectrogram -x 1200 -y 600 -o \"x/\$(basename \"\$1\" .wav).png\"' _ {}"
echo "  sox / tamrisk-render (waterfall):  min $(ratio "${INTERLEAVED_MIN[2]}" "${INTERLEAVED_MIN[0]}"), median $(ratio "${INTERLEAVED_MEDIAN[2]}" "${INTERLEAVED_MEDIAN[0]}") (goal: at least 1)"
echo "  sox / tamrisk-render (flat view):  min $(ratio "${INTERLEAVED_MIN[2]}" "${INTERLEAVED_MIN[1]}"), median $(ratio "${INTERLEAVED_MEDIAN[2]}" "${INTERLEAVED_MEDIAN[1]}") (goal: at least 1)"
