#!/usr/bin/env bash
# tamrisk-render's flat spectrogram beside sox's spectrogram and ffmpeg's
# showspectrumpic, each at settings it is fast at, on inputs made here. The
# programs of a comparison run in turn, round after round, so that other
# load falls on all alike; each is timed with GNU time (wall clock: minimum
# and median; processor time, all threads: median; peak resident memory).
#  1. ten minutes of 48 kHz mono;
#  2. one hour of 44.1 kHz stereo, and --version alone;
#  3. a folder of one-minute files: tamrisk-render --out-dir --jobs (one
#     per core), the whole-file waterfall and the flat view, against sox
#     and ffmpeg under xargs -P with as many at once.
# Ours draws 1200x600. sox's frame is 2 (y - 1) samples and ffmpeg's
# transform follows the picture's height, and both are fast only at a power
# of two: sox at -y 513 or 1025 (at -y 600 it falls back to a direct
# transform, some 50 times slower), ffmpeg at a height of 512 or 1024 (at
# 600, some 190 times slower). So each is run at the two fast sizes around ours, and
# sox also at its defaults (a 513-row panel for one channel, 257 rows each
# for two). Prints the figures, ours against each, and the goals; a
# benchmark, not a test.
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

echo "machine: $cores cores, $(awk '/MemTotal/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg); $(sox --version | head -n 1 | sed 's/^sox: *//'); $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3); tamrisk-render $("$render" --version | cut -d' ' -f2)"
view="--overview --view spectrogram --size 1200x600"
ffmpeg_run="ffmpeg -nostdin -loglevel error -y"

wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# The programs of comparisons 1 and 2 on FILE, in this order: ours, sox at
# its defaults, at -y 513 and -y 1025, ffmpeg at heights 512 and 1024.
against_all() {
    local file="$1"
    shift
    interleave "$runs" "$limit" \
        "tamrisk-render 1200x600 spectrogram" "'$render' '$file' $view --png ours.png" \
        "sox spectrogram -x 1200 (its defaults)" "sox '$file' -n spectrogram -x 1200 -o sox.png" \
        "sox spectrogram -x 1200 -y 513" "sox '$file' -n spectrogram -x 1200 -y 513 -o sox513.png" \
        "sox spectrogram -x 1200 -y 1025" "sox '$file' -n spectrogram -x 1200 -y 1025 -o sox1025.png" \
        "ffmpeg showspectrumpic=s=1200x512" "$ffmpeg_run -i '$file' -lavfi showspectrumpic=s=1200x512 ff512.png" \
        "ffmpeg showspectrumpic=s=1200x1024" "$ffmpeg_run -i '$file' -lavfi showspectrumpic=s=1200x1024 ff1024.png" \
        "$@"
    local names=("" "sox (defaults)" "sox -y 513" "sox -y 1025" "ffmpeg 1200x512" "ffmpeg 1200x1024") i
    for i in 1 2 3 4 5; do
        printf '  tamrisk-render / %-17s time: min %s, median %s; cpu %s\n' "${names[i]}" \
            "$(ratio "${INTERLEAVED_MIN[0]}" "${INTERLEAVED_MIN[i]}")" \
            "$(ratio "${INTERLEAVED_MEDIAN[0]}" "${INTERLEAVED_MEDIAN[i]}")" \
            "$(ratio "${INTERLEAVED_CPU[0]}" "${INTERLEAVED_CPU[i]}")"
    done
}

# Programme-like material: a slow sweep, a steady tone and pink noise.
if wanted 1; then
    [ -s ten.wav ] || sox -n -r 48000 -c 1 -b 16 ten.wav synth 600 sine 100-12000 sine 1000 pinknoise gain -12
    echo
    echo "1. ten minutes of 48 kHz mono, 16-bit WAV"
    against_all ten.wav
    echo "  goal: tamrisk-render at most 0.5 of sox -y 513's time (median): $(ratio "${INTERLEAVED_MEDIAN[0]}" "${INTERLEAVED_MEDIAN[2]}")"
fi

if wanted 2; then
    [ -s hour.wav ] || sox -n -r 44100 -c 2 -b 16 hour.wav synth 3600 sine 100-12000 sine 1000 pinknoise gain -12
    echo
    echo "2. one hour of 44.1 kHz stereo, 16-bit WAV ($(du -m hour.wav | cut -f1) MB)"
    against_all hour.wav "tamrisk-render --version" "'$render' --version"
    echo "  goal: tamrisk-render at most 0.5 of sox -y 513's time (median): $(ratio "${INTERLEAVED_MEDIAN[0]}" "${INTERLEAVED_MEDIAN[2]}")"
    echo "  goal: tamrisk-render's peak below 50 MB: $(megabytes "${INTERLEAVED_PEAK_KB[0]}") MB"
    echo "  goal: tamrisk-render --version's peak below 10 MB: $(megabytes "${INTERLEAVED_PEAK_KB[6]}") MB"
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
# One process per file and core: ffmpeg's own threads would only contend.
each() { echo "rm -rf $1 && mkdir $1 && find folder -name '*.wav' -print0 | xargs -0 -P $cores -I{} sh -c '$2' _ {}"; }
interleave "$runs" "$limit" \
    "tamrisk-render --jobs $cores --overview" "rm -rf w && '$render' --out-dir w --overview --png --jobs $cores folder" \
    "tamrisk-render --jobs $cores spectrogram" "rm -rf s && '$render' --out-dir s --png --jobs $cores $view folder" \
    "xargs -P $cores sox -x 1200 -y 513" "$(each x 'sox "$1" -n spectrogram -x 1200 -y 513 -o "x/$(basename "$1" .wav).png"')" \
    "xargs -P $cores ffmpeg 1200x512" "$(each f "$ffmpeg_run -threads 1 -filter_threads 1 -i \"\$1\" -lavfi showspectrumpic=s=1200x512 \"f/\$(basename \"\$1\" .wav).png\"")"
for i in 0 1; do
    label=$([ "$i" -eq 0 ] && echo "waterfall" || echo "flat view")
    echo "  sox / tamrisk-render ($label):     min $(ratio "${INTERLEAVED_MIN[2]}" "${INTERLEAVED_MIN[i]}"), median $(ratio "${INTERLEAVED_MEDIAN[2]}" "${INTERLEAVED_MEDIAN[i]}") (goal: at least 1)"
    echo "  ffmpeg / tamrisk-render ($label):  min $(ratio "${INTERLEAVED_MIN[3]}" "${INTERLEAVED_MIN[i]}"), median $(ratio "${INTERLEAVED_MEDIAN[3]}" "${INTERLEAVED_MEDIAN[i]}")"
done
