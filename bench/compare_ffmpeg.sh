#!/usr/bin/env bash
# tamrisk-render against ffmpeg's showspectrumpic on the same 10-minute
# 48 kHz file, decode to picture (and, for us, the history CSV too).
# Prints both wall times and their ratio. Installs ffmpeg when missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v ffmpeg >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y -q --no-install-recommends ffmpeg >/dev/null
    else
        sudo apt-get install -y -q --no-install-recommends ffmpeg >/dev/null
    fi
fi
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j"$(nproc)" --target tamrisk-render >/dev/null
render=build/native-release/bin/tamrisk-render

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Ten minutes of programme-like material: a tone, a slow sweep and noise.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=1000:duration=600:sample_rate=48000" \
    -f lavfi -i "anoisesrc=color=pink:duration=600:sample_rate=48000:amplitude=0.05" \
    -filter_complex "amix=inputs=2:normalize=0" -ac 1 -c:a pcm_s16le "$work/ten_minutes.wav"

seconds() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
ours=$(seconds "$render" "$work/ten_minutes.wav" --png "$work/ours.png" --csv "$work/ours.csv")
theirs=$(seconds ffmpeg -loglevel error -y -i "$work/ten_minutes.wav" \
    -lavfi "showspectrumpic=s=579x412" "$work/theirs.png")
printf 'tamrisk-render (PNG + CSV): %.2f s\n' "$ours"
printf 'ffmpeg showspectrumpic:     %.2f s\n' "$theirs"
printf 'ratio ours / ffmpeg:        %.3f (goal: below 0.333)\n' \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
