#!/usr/bin/env bash
# Compares tamrisk-render of the work tree with that of an earlier commit on
# a set of signals: the built-in demo and generated WAV files (noise, sweep,
# tones in 32-bit, clipping, silence, near-silence) at every FFT length,
# several block sizes, autoscale, other smoothing, the peak hold and a turned
# camera.
#
#   bash tools/compare_render.sh REV
#
# With the SSE2 build of the passes, which computes as the scalar code did,
# the CSV and PNG files must be the same byte for byte; with the widest
# build this processor runs (AVX2 with fused multiply-adds where it has
# them) the pictures must still be the same and every level within 1e-9 dB.
# Exits 1 on any difference. Needs python3 for the WAV files and the
# numeric comparison. REV's tool is built under build/compare-<commit>.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ $# -eq 1 ] || { echo "usage: $0 REV" >&2; exit 2; }
rev="$(git rev-parse --verify "$1^{commit}")"
source tools/env.sh
jobs="${JOBS:-2}"

old_src="build/compare-${rev:0:12}"
if [ ! -x "$old_src/build/native-release/bin/tamrisk-render" ]; then
    rm -rf "$old_src"
    mkdir -p "$old_src"
    git archive "$rev" | tar -x -C "$old_src"
    (cd "$old_src" && cmake --preset native-release >/dev/null &&
        cmake --build --preset native-release -j"$jobs" --target tamrisk-render >/dev/null)
fi
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j"$jobs" --target tamrisk-render >/dev/null
old="$PWD/$old_src/build/native-release/bin/tamrisk-render"
new="$PWD/build/native-release/bin/tamrisk-render"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'EOF'
import math, random, struct, wave

def write(name, samples, width=2, rate=48000):
    w = wave.open(name, 'wb')
    w.setnchannels(1)
    w.setsampwidth(width)
    w.setframerate(rate)
    full = 32767 if width == 2 else 2147483647
    fmt = '<h' if width == 2 else '<i'
    w.writeframes(b''.join(struct.pack(fmt, max(-full - 1, min(full, int(round(s * full)))))
                           for s in samples))
    w.close()

R = 48000
random.seed(7)
write('noise.wav', [random.uniform(-0.5, 0.5) for _ in range(6 * R)])
k = 20 * 6 * R / math.log(1000) / R
write('sweep.wav', [0.7 * math.sin(2 * math.pi * k * (1000 ** (t / (6 * R)) - 1)) for t in range(6 * R)])
write('tones32.wav', [0.3 * math.sin(2 * math.pi * 440 * t / R) + 0.2 * math.sin(2 * math.pi * 9000.5 * t / R)
                      + 1e-6 * random.uniform(-1, 1) for t in range(7 * R)], width=4)
write('clip.wav', [max(-1.0, min(1.0, 3 * math.sin(2 * math.pi * 100 * t / R))) for t in range(4 * R)])
write('silence.wav', [0.0] * (3 * R))
write('quiet.wav', [1e-4 * math.sin(2 * math.pi * 3000 * t / R) + (1e-5 * random.uniform(-1, 1) if t > R else 0)
                    for t in range(6 * R)])
EOF

cases=(
    ""
    "--fft 1024"
    "--fft 8192 --autoscale"
    "noise.wav"
    "noise.wav --fft 1024 --block 333"
    "sweep.wav --fft 2048 --at 3.5"
    "sweep.wav --fft 8192 --block 4096"
    "tones32.wav --format 32 --fft 4096"
    "tones32.wav --fft 1024 --autoscale --zmin -150"
    "clip.wav --fft 2048"
    "silence.wav"
    "quiet.wav --fft 1024 --zmin -200 --zmax -100 --block 64"
    "quiet.wav --fft 8192 --autoscale --azimuth 30 --elevation 60 --zoom 1.5"
    "--peak"
    "sweep.wav --fft 1024 --peak --block 333"
    "noise.wav --smoothing 0"
    "tones32.wav --format 32 --smoothing 0.5 --autoscale"
)
# A tool that already has the AVX2 build picks it by default; its SSE2
# build is the one to hold the work tree's SSE2 build against.
old_passes=()
if "$old" --help 2>&1 | grep -q -- '--passes'; then old_passes=(--passes sse2); fi
# The cases are of the live view, which a tool with --live draws only when
# asked (its default is a picture of the whole file).
old_live=() new_live=()
if "$old" --help 2>&1 | grep -q -- '--live '; then old_live=(--live); fi
if "$new" --help 2>&1 | grep -q -- '--live '; then new_live=(--live); fi
differing=0
i=0
for c in "${cases[@]}"; do
    i=$((i + 1))
    # shellcheck disable=SC2086  # the case is a list of arguments
    "$old" "${old_live[@]}" $c "${old_passes[@]}" --csv old.csv --png old.png 2>/dev/null
    "$new" "${new_live[@]}" $c --passes sse2 --csv sse2.csv --png sse2.png 2>/dev/null
    "$new" "${new_live[@]}" $c --csv wide.csv --png wide.png 2>/dev/null
    verdict=""
    cmp -s old.csv sse2.csv || verdict="$verdict; SSE2 CSV differs"
    cmp -s old.png sse2.png || verdict="$verdict; SSE2 PNG differs"
    cmp -s old.png wide.png || verdict="$verdict; widest build's PNG differs"
    worst="$(python3 - <<'EOF'
import csv
a = list(csv.reader(open('old.csv')))
b = list(csv.reader(open('wide.csv')))
if len(a) != len(b) or a[0] != b[0] or any(len(x) != len(y) for x, y in zip(a, b)):
    print('shape')
else:
    print(max((abs(float(x) - float(y)) for ra, rb in zip(a[1:], b[1:]) for x, y in zip(ra, rb)), default=0.0))
EOF
)"
    if [ "$worst" = shape ] || ! python3 -c "import sys; sys.exit(0 if float('$worst') <= 1e-9 else 1)"; then
        verdict="$verdict; widest build's CSV off by $worst dB"
    fi
    if [ -z "$verdict" ]; then
        echo "case $i [${c:-demo}]: SSE2 identical, widest build within ${worst} dB"
    else
        echo "case $i [${c:-demo}]: DIFFERS${verdict}"
        differing=$((differing + 1))
    fi
done
echo "$differing of $i cases differ from ${rev:0:12}"
[ "$differing" -eq 0 ]
