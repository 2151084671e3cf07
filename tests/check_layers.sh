#!/usr/bin/env bash
# The subsystems include downwards only: platform < graph3d < analysis <
# frame, with the host substitute, tools, tests and benchmarks on top. A
# folder may include its own headers and those of the folders below it.
# The LV2 face (lv2) stands beside frame: it includes analysis and what is
# below it, and neither it nor frame includes the other. The programs'
# option table (cli) includes no folder of ours, and only the programs and
# their tests include it.
set -uo pipefail
root="${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
cd "$root" || exit 2
order=(platform graph3d analysis frame)
above=(lv2 cli host tools tests bench)
fail=0
for ((i = 0; i < ${#order[@]}; i++)); do
    lower="${order[i]}"
    [ -d "$lower" ] || { echo "FAIL: no folder $lower"; fail=1; continue; }
    for higher in "${order[@]:i+1}" "${above[@]}"; do
        hits="$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$higher/" "$lower")"
        case $? in
            0) echo "FAIL: $lower includes $higher:"; echo "$hits"; fail=1 ;;
            1) ;;
            *) echo "FAIL: could not search $lower"; fail=1 ;;
        esac
    done
done
if [ -d lv2 ]; then
    for other in frame host tools tests bench; do
        hits="$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$other/" lv2)"
        case $? in
            0) echo "FAIL: lv2 includes $other:"; echo "$hits"; fail=1 ;;
            1) ;;
            *) echo "FAIL: could not search lv2"; fail=1 ;;
        esac
    done
fi
if [ -d cli ]; then
    hits="$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"[a-z0-9_]+/" cli | grep -vE "#[[:space:]]*include[[:space:]]*\"cli/")"
    case $? in
        0) echo "FAIL: cli includes another folder:"; echo "$hits"; fail=1 ;;
        1) ;;
        *) echo "FAIL: could not search cli"; fail=1 ;;
    esac
fi
# The graph's model is private to Graph3D and changed by its operations
# alone; of the plug-in's code only the analysis's binding calls them.
writers='(setDataLimits|refreshDataLimits|replaceTicks|setUnit|setLogScale|setDirection|showDataSet|layOutScales)[[:space:]]*\('
for dir in analysis frame lv2; do
    [ -d "$dir" ] || continue
    hits="$(grep -rnE "(\.|->)$writers" "$dir" | grep -vE '^analysis/GraphBinding\.cpp:')"
    [ -n "$hits" ] && { echo "FAIL: $dir changes the graph's model outside GraphBinding:"; echo "$hits"; fail=1; }
done
[ "$fail" = 0 ] && echo "ok: every include points down, and only graph3d and GraphBinding change the graph's model"
exit $fail
