#!/usr/bin/env bash
# The bundle's Turtle against the LV2 vocabularies Debian installs (lv2_validate,
# from lv2-dev), and the ports as lv2info (lilv) reads them from it.
# Usage: lv2_validate.sh BUNDLE_DIR
set -uo pipefail
bundle="$1"
fail=0
check() { echo "FAIL: $*"; fail=1; }

out="$(lv2_validate "$bundle"/manifest.ttl "$bundle"/tamrisk3d.ttl 2>&1)" || check "lv2_validate: $out"
grep -q '^Found 0 errors' <<<"$out" || check "lv2_validate found errors: $out"
grep -v '^Skipping\|^Found' <<<"$out" | grep -q . && check "lv2_validate warned: $out"

# lilv reads the classes from the bundles of the LV2 vocabularies.
export LV2_PATH="$LV2_PATH:/usr/lib/lv2"
info() { env ${TAMRISK_HOST_PRELOAD:+LD_PRELOAD=$TAMRISK_HOST_PRELOAD} lv2info "$1" 2>&1; }

mono="$(info urn:tamrisk3d:analyser)"
stereo="$(info urn:tamrisk3d:analyser-stereo)"
for text in "$mono" "$stereo"; do
    grep -q 'Class: *Analyser Plugin' <<<"$text" || check "not an analyser: $text"
    grep -q 'hardRTCapable' <<<"$text" || check "not hard real-time capable"
    grep -q 'worker#interface' <<<"$text" || check "no worker interface"
    grep -q 'state#interface' <<<"$text" || check "no state interface"
    grep -q 'inPlaceBroken' <<<"$text" && check "declares inPlaceBroken"
    grep -q 'Required Features' <<<"$text" && check "requires a feature: $text"
    # The waterfall's window, from its own library.
    grep -A3 '^	UIs:' <<<"$text" | grep -q 'urn:tamrisk3d:ui' || check "no UI: $text"
    grep -A4 '^	UIs:' <<<"$text" | grep -q 'Class: *http://lv2plug.in/ns/extensions/ui#X11UI' || check "the UI is not an X11 UI"
    grep -A6 '^	UIs:' <<<"$text" | grep -q 'Binary: *file://.*/tamrisk3d_ui.so' || check "the UI's library is not tamrisk3d_ui.so"
done
# Port by port: index, symbol, name, kind and range as the table gives them.
port() {  # text index symbol [pattern...]
    local text="$1" index="$2" symbol="$3"; shift 3
    local block
    block="$(awk -v p="Port $index:" '$0 ~ "^\tPort " {on = ($1 " " $2 == p)} on' <<<"$text")"
    grep -q "Symbol: *$symbol\$" <<<"$block" || check "port $index is not $symbol: $block"
    for pattern in "$@"; do
        grep -Eq "$pattern" <<<"$block" || check "port $index ($symbol) lacks '$pattern': $block"
    done
}
port "$mono" 0 in 'AudioPort' 'InputPort'
port "$mono" 1 out 'AudioPort' 'OutputPort'
port "$mono" 2 z_min 'ControlPort' 'Name: *Z Min$' 'Minimum: *-200\.0' 'Maximum: *10\.0' 'Default: *-90\.0'
port "$mono" 3 z_max 'Name: *Z Max$' 'Minimum: *-200\.0' 'Maximum: *10\.0' 'Default: *0\.0'
port "$mono" 4 autoscale 'Name: *Autoscale$' 'toggled' 'Minimum: *0\.0' 'Maximum: *1\.0' 'Default: *0\.0'
port "$mono" 5 fft_len 'Name: *FFT len $' 'enumeration' 'Default: *4096\.0' \
    '1024 = "1024"' '2048 = "2048"' '4096 = "4096"' '8192 = "8192"'
port "$mono" 6 fft_len_analysed 'ControlPort' 'OutputPort' 'Default: *4096\.0'
port "$stereo" 0 in_left 'AudioPort' 'InputPort'
port "$stereo" 1 in_right 'AudioPort' 'InputPort'
port "$stereo" 2 out_left 'AudioPort' 'OutputPort'
port "$stereo" 3 out_right 'AudioPort' 'OutputPort'
port "$stereo" 7 fft_len 'enumeration'
port "$stereo" 8 fft_len_analysed 'OutputPort'
[ "$fail" = 0 ] && echo "ok: the bundle validates and lv2info shows its ports"
exit $fail
