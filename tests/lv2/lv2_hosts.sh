#!/usr/bin/env bash
# lv2apply (lilv-utils) runs WAV files made with sox through both
# variants, at each FFT length: the output's samples are the input's, bit
# for bit. lv2apply gives the plug-in no features at all.
# Usage: lv2_hosts.sh BUNDLE_DIR
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
check() { echo "FAIL: $*"; fail=1; }
apply() { env ${TAMRISK_HOST_PRELOAD:+LD_PRELOAD=$TAMRISK_HOST_PRELOAD} lv2apply "$@"; }
# The samples alone, as 32-bit floats: lv2apply's header is not sox's.
samples() { sox -V1 "$1" -t f32 "$2"; }

# A tone, a sweep and noise, with a full-scale click, in float (mono and
# stereo), and in 16-bit PCM.
sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/mono.wav" \
    synth 1.5 sine 1000 sine 50-16000 whitenoise remix 1-3 vol 0.3 pad 0 0.1 || exit 2
sox -n -r 44100 -c 2 -b 32 -e floating-point "$work/stereo.wav" synth 1.2 sine 440 sine 3000 || exit 2
sox "$work/mono.wav" -b 16 "$work/mono16.wav" || exit 2

for input in mono stereo mono16; do
    uri=urn:tamrisk3d:analyser
    [ "$input" = stereo ] && uri=urn:tamrisk3d:analyser-stereo
    samples "$work/$input.wav" "$work/$input.in.f32"
    for n in 1024 2048 4096 8192; do
        rm -f "$work/out.wav"
        apply -i "$work/$input.wav" -o "$work/out.wav" -c fft_len "$n" -c autoscale 1 "$uri" \
            || { check "lv2apply failed on $input at $n"; continue; }
        samples "$work/out.wav" "$work/out.f32"
        cmp -s "$work/$input.in.f32" "$work/out.f32" || check "$input at FFT length $n: the output differs"
    done
done
[ "$fail" = 0 ] && echo "ok: lv2apply's output equals its input at every FFT length"
exit $fail
