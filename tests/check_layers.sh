#!/usr/bin/env bash
# Who may include whom, folder by folder (ARCHITECTURE.md draws it). Each
# folder below lists the folders whose headers it may include besides its
# own; an entry naming one header (analysis/ParamTable.h) allows that header
# alone. The table must stay a ladder with no cycle, every C or C++ file
# must lie in one of its folders, and every include of one of our folders
# must be allowed by it. Then two rules the folders alone cannot hold:
# nothing but the tests' own CMake lists builds a test source, and of the
# plug-in's code only the analysis's binding changes the graph's model.
set -uo pipefail
root="${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
cd "$root" || exit 2

rules=(
    "platform:"
    "protocol:"
    "cli:"
    "demo:"
    "graph3d: platform"
    "analysis: graph3d platform protocol"
    "frame: analysis graph3d platform protocol"
    "lv2: analysis graph3d platform protocol"
    "hostkit: protocol demo analysis/ParamTable.h"
    "validator: hostkit protocol analysis/ParamTable.h"
    "programs/tamrisk-host: validator hostkit cli protocol"
    "programs/tamrisk-render: analysis graph3d platform protocol cli demo"
    "programs/wine-desktop-keeper:"
    "tests/support: cli"
    "tests/unit: analysis graph3d platform protocol"
    "tests/render: programs/tamrisk-render analysis graph3d platform protocol cli demo tests/support"
    "tests/fuzz: analysis graph3d platform protocol"
    "tests/lv2: lv2 analysis graph3d platform protocol"
    "tests/wine: programs/tamrisk-host validator hostkit frame analysis graph3d platform protocol cli demo tests/support tests/unit"
    "bench: frame lv2 hostkit analysis graph3d platform protocol demo tests/unit"
)

fail=0
declare -A allowed=()
folders=()
for rule in "${rules[@]}"; do
    folder="${rule%%:*}"
    folders+=("$folder")
    allowed[$folder]="${rule#*:}"
done

# The table itself: every entry names a folder of the table, and the
# folders with their edges sort into layers (tsort finds any cycle).
edges=""
for folder in "${folders[@]}"; do
    [ -d "$folder" ] || { echo "FAIL: no folder $folder"; fail=1; }
    edges+="$folder $folder"$'\n'
    for entry in ${allowed[$folder]}; do
        below="$entry"
        case "$entry" in *.h) below="${entry%/*}" ;; esac
        [ -n "${allowed[$below]+set}" ] || { echo "FAIL: $folder may include $entry, which is no folder of the table"; fail=1; }
        edges+="$folder $below"$'\n'
    done
done
if ! cycle="$(printf '%s' "$edges" | tsort 2>&1 >/dev/null)" || [ -n "$cycle" ]; then
    echo "FAIL: the table of folders runs in a cycle:"; echo "$cycle"; fail=1
fi

# The folder a path lies in: the longest folder of the table it starts with.
folder_of() {
    local path="$1" best="" folder
    for folder in "${folders[@]}"; do
        if [[ "$path" == "$folder"/* ]] && [ ${#folder} -gt ${#best} ]; then best="$folder"; fi
    done
    echo "$best"
}

tops=" $(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name build -printf '%f ') "
while IFS= read -r -d '' file; do
    file="${file#./}"
    from="$(folder_of "$file")"
    if [ -z "$from" ]; then
        echo "FAIL: $file lies in no folder of the table"; fail=1; continue
    fi
    while IFS= read -r line; do
        number="${line%%:*}"
        target="$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"${line#*:}")"
        case "$target" in
            ../*|*/../*) echo "FAIL: $file:$number climbs out of its folder: $target"; fail=1; continue ;;
            */*) ;;
            *) continue ;;  # the file's own folder
        esac
        # Only our own folders count; a library's "GL/glext.h" is not one.
        [[ "$tops" == *" ${target%%/*} "* ]] || continue
        to="$(folder_of "$target")"
        [ "$to" = "$from" ] && continue
        ok=0
        for entry in ${allowed[$from]}; do
            if [ "$entry" = "$to" ] || [ "$entry" = "$target" ]; then ok=1; fi
        done
        if [ "$ok" = 0 ]; then
            echo "FAIL: $file:$number: $from includes ${to:-$target} ($target)"; fail=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done < <(find . -mindepth 1 \( -name build -o -name '.*' -o -path ./tests/fuzz/corpus \) -prune -o \
              -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0)

# The shipped targets' lists build nothing of tests/ (the plug-in's test
# build lives in tests/wine).
for folder in "${folders[@]}"; do
    case "$folder" in tests/*|bench) continue ;; esac
    list="$folder/CMakeLists.txt"
    [ -f "$list" ] || continue
    hits="$(grep -nE '^[^#]*tests/' "$list")"
    [ -n "$hits" ] && { echo "FAIL: $list builds from tests/:"; echo "$hits"; fail=1; }
done

# The graph's model is private to Graph3D and changed by its operations
# alone; of the plug-in's code only the analysis's binding calls them.
writers='(setDataLimits|refreshDataLimits|replaceTicks|setUnit|setLogScale|setDirection|showDataSet|layOutScales)[[:space:]]*\('
for dir in analysis frame lv2; do
    [ -d "$dir" ] || continue
    hits="$(grep -rnE "(\.|->)$writers" "$dir" | grep -vE '^analysis/GraphBinding\.cpp:')"
    [ -n "$hits" ] && { echo "FAIL: $dir changes the graph's model outside GraphBinding:"; echo "$hits"; fail=1; }
done
[ "$fail" = 0 ] && echo "ok: every include points down the table, and only graph3d and GraphBinding change the graph's model"
exit $fail
