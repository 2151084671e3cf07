#!/usr/bin/env bash
# Copies an archive with its references to GL, GLU and OSMesa made weak, so
# that tamrisk-render links without those libraries and binds the calls
# when GlLibraries.cpp has loaded them. Every other reference stays strong:
# one that nothing defines still fails the link.
#
#   weaken_gl.sh IN.a OUT.a
set -euo pipefail
in="$1" out="$2"
mkdir -p "$(dirname "$out")"
list="$out.symbols"
nm -u "$in" | awk '$1 == "U" && $2 ~ /^(gl|OSMesa)/ { print $2 }' | sort -u >"$list"
if [ -s "$list" ]; then
    objcopy --weaken-symbols="$list" "$in" "$out.tmp"
else
    cp "$in" "$out.tmp"  # objcopy refuses an empty list
fi
mv "$out.tmp" "$out"
