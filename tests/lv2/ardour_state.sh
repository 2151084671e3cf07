#!/usr/bin/env bash
# The plug-in's state in Ardour, headless: the four controls, set to values
# other than their defaults through ardour7-lua, and the view (azimuth,
# elevation, zoom) survive saving and reopening the session.
#
# Only a UI turns the view, so the test turns it where Ardour keeps it: in
# the state file (state.ttl) Ardour saved beside the session for the
# plug-in, as a session saved with a turned view holds it. Ardour hands that
# state to the plug-in when it reopens the session, and on the next save
# asks the plug-in for its state again: it writes a new state file when that
# differs from the one it restored, and keeps the old one otherwise, so the
# file the saved session names holds the turned view only if the plug-in's
# restore and save carried it over. The controls come back in Ardour's
# controls, and the plug-in analyses at the restored FFT length ("FFT len
# analysed", its output); one control changed after reopening comes back
# after the next.
# Usage: ardour_state.sh BUNDLE_DIR
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tests/lv2/ardour_common.sh
source "$here/ardour_common.sh"

name=tamrisk-state dir="$work/tamrisk-state"

# The state file the session file names for the plug-in.
state_file() {
    python3 - "$dir/$name.ardour" <<'EOF'
import os, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
procs = [p for p in root.iter("Processor") if p.get("type") == "lv2"]
if len(procs) != 1:
    sys.exit("%d LV2 processors in the session" % len(procs))
lv2 = procs[0].find("lv2")
print(os.path.join(os.path.dirname(sys.argv[1]), "plugins", procs[0].get("id"), lv2.get("state-dir"), "state.ttl"))
EOF
}
# A key of the view in a state file, as written there.
view_of() { sed -n "s/.*<urn:tamrisk3d:state#$2> \"\([^\"]*\)\"^^xsd:double.*/\1/p" "$1"; }
same_number() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a + 0 == b + 0) }'; }
# check_view FILE AZIMUTH ELEVATION ZOOM WHEN
check_view() {
    local key want i=2
    for key in azimuth elevation zoom; do
        want="${!i}"
        same_number "$(view_of "$1" $key)" "$want" || check "$5: the state's $key is '$(view_of "$1" $key)', not $want"
        i=$((i + 1))
    done
}
# check_controls LOG ZMIN ZMAX AUTOSCALE FFT WHEN
check_controls() {
    local want=("" "$2" "$3" "$4" "$5") label i=1
    for label in "Z Min" "Z Max" "Autoscale" "FFT len "; do
        same_number "$(value_of "$1" control "$label")" "${want[$i]}" \
            || check "$6: '$label' is '$(value_of "$1" control "$label")', not ${want[$i]}"
        i=$((i + 1))
    done
    same_number "$(value_of "$1" output "FFT len analysed")" "$5" \
        || check "$6: the plug-in analyses at '$(value_of "$1" output "FFT len analysed")', not $5"
}

new_session "$dir" "$name" 1 48000 || exit 1
ardour_lua add "$dir" "$name" urn:tamrisk3d:analyser "Z Min=-60" "Z Max=-20" "Autoscale=1" "FFT len =2048" || exit 1
first="$(state_file)" && [ -f "$first" ] || { check "Ardour saved no state for the plug-in"; exit 1; }
# The view the graph starts with, as the plug-in saved it.
check_view "$first" -0.7853981633974483 0.2617993877991494 1.4142135623730951 "the first save"

# Turned: a quarter turn the other way, looking from below, nearer.
sed -i -e 's/\(state#azimuth> "\)[^"]*"/\11.25"/' -e 's/\(state#elevation> "\)[^"]*"/\1-0.5"/' \
    -e 's/\(state#zoom> "\)[^"]*"/\12.5"/' "$first"
check_view "$first" 1.25 -0.5 2.5 "the turned state file"

ardour_lua show "$dir" "$name" "FFT len =8192" || exit 1
cp "$work/show.log" "$work/reopened.log"
check_controls "$work/reopened.log" -60 -20 1 2048 "reopened"
check_view "$(state_file)" 1.25 -0.5 2.5 "saved after reopening"

# And once more: the changed control and the view come back again.
ardour_lua show "$dir" "$name" || exit 1
check_controls "$work/show.log" -60 -20 1 8192 "reopened twice"
check_view "$(state_file)" 1.25 -0.5 2.5 "saved after reopening twice"

[ "$fail" = 0 ] && echo "ok: the plug-in's controls and view survived saving and reopening the session in Ardour"
exit $fail
