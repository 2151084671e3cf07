#!/usr/bin/env bash
# The plug-in in Ardour, headless: a session (ardour7-new_session) with an
# audio track holding the plug-in (ardour7-lua) and an imported WAV made
# with sox (a tone and noise), exported with
# ardour7-export as 32-bit float, the session's own format: the export's
# samples are the file's, bit for bit. The session's master bus has as many
# channels as the track, so no panner stands between them; the export
# neither normalises nor dithers floats; the imported region's fades are
# off (noise from the first sample shows a fade). The plug-in ran: after Ardour has
# reopened the session, the FFT length it analyses at ("FFT len analysed",
# an output) is the non-default length the session set.
# Usage: ardour_export.sh BUNDLE_DIR
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tests/lv2/ardour_common.sh
source "$here/ardour_common.sh"

# ardour7-export (Ardour 7.3) now and then aborts in glibc's heap checks as
# the export starts ("munmap_chunk(): invalid pointer", "double free or
# corruption"), in about one run of six on this session, and as often with
# the plug-in not loaded at all (LV2_PATH empty): an export that dies of
# SIGABRT is run again, up to four times in all.
export_session() {
    local try rc=1
    for try in 1 2 3 4; do
        rm -f "$work/out.wav"
        timeout 60 ardour7-export -b float -o "$work/out.wav" "$1" "$2" >"$work/export.log" 2>&1
        rc=$?
        [ "$rc" = 134 ] || break
        echo "note: ardour7-export aborted, try $try: $(tail -c 100 "$work/export.log" | tr -d '\n')"
    done
    [ "$rc" = 0 ] && [ -f "$work/out.wav" ]
}

rate=48000
samples=$((3 * rate))
# mono: the one-channel plug-in; stereo: both channels apart, on a stereo
# track into a stereo master bus.
for variant in mono stereo; do
    uri=urn:tamrisk3d:analyser channels=1
    [ "$variant" = stereo ] && uri=urn:tamrisk3d:analyser-stereo channels=2
    name="tamrisk-$variant" dir="$work/tamrisk-$variant"
    inputs=()
    for ((c = 1; c <= channels; ++c)); do
        sox -n -r $rate -c 1 -b 32 -e floating-point "$work/$variant-$c.wav" \
            synth 3 sine $((440 * c)) whitenoise remix 1-2 vol 0.4 || exit 2
        [ "$(soxi -s "$work/$variant-$c.wav")" = "$samples" ] || exit 2
        inputs+=("$work/$variant-$c.wav")
    done
    new_session "$dir" "$name" "$channels" "$rate" || continue
    ardour_lua add "$dir" "$name" "$uri" "FFT len =1024" || continue
    python3 "$here/ardour_import.py" "$dir" "$name" "${inputs[0]}" "$samples" "${inputs[@]:1}" \
        || { check "$variant: the import failed"; continue; }
    ardour_lua show "$dir" "$name" || continue
    log="$work/show.log"
    grep -qx "regions 1" "$log" && grep -qx "region 0 $samples" "$log" \
        || check "$variant: Ardour did not take the imported file: $(cat "$log")"
    grep -qx "plugin $uri" "$log" || check "$variant: the track lost the plug-in"
    [ "$(value_of "$log" output "FFT len analysed")" = 1024 ] \
        || check "$variant: the plug-in did not run at FFT length 1024: $(cat "$log")"

    export_session "$dir" "$name" || { check "$variant: ardour7-export failed: $(cat "$work/export.log")"; continue; }
    [ "$(soxi -c "$work/out.wav")" = "$channels" ] && [ "$(soxi -r "$work/out.wav")" = "$rate" ] \
        || check "$variant: the export is not $channels channels at $rate Hz: $(soxi "$work/out.wav")"
    # The input as the export lays it out: its channels interleaved.
    if [ "$channels" = 1 ]; then
        sox -V1 "${inputs[0]}" -t f32 "$work/in.f32"
    else
        sox -V1 -M "${inputs[@]}" -t f32 "$work/in.f32"
    fi
    sox -V1 "$work/out.wav" -t f32 "$work/out.f32"
    cmp -s "$work/in.f32" "$work/out.f32" || check "$variant: the export differs from the imported file" \
        "(bytes $(stat -c %s "$work/in.f32") in, $(stat -c %s "$work/out.f32") out; first difference:" \
        "$(cmp "$work/in.f32" "$work/out.f32" 2>&1 | head -1))"
done
[ "$fail" = 0 ] && echo "ok: Ardour exported the imported file through the plug-in unchanged, both variants"
exit $fail
