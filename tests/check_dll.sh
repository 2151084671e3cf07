#!/usr/bin/env bash
# The shipped DLL as the host's loader sees it: a PE32 DLL for i386 that
# exports exactly three undecorated names and imports only system DLLs.
set -euo pipefail
dll="$1"
objdump=i686-w64-mingw32-objdump
fail=0

kind="$(file -b "$dll")"
case "$kind" in
    "PE32 executable (DLL)"*"Intel 80386"*) echo "ok: $kind" ;;
    *) echo "FAIL: not a PE32 i386 DLL: $kind"; fail=1 ;;
esac

exports="$($objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}' | sort | tr '\n' ' ')"
if [ "$exports" = "KVHVXSDefProps LoadEffect UnLoadEffect " ]; then
    echo "ok: exports $exports"
else
    echo "FAIL: exports are '$exports'"; fail=1
fi

system_dlls='^(kernel32|user32|gdi32|opengl32|glu32|msvcrt|advapi32|shell32|ole32|winmm|ntdll)\.dll$'
while read -r imported; do
    lower="$(echo "$imported" | tr 'A-Z' 'a-z')"
    if [[ "$lower" =~ $system_dlls ]]; then
        echo "ok: imports $imported"
    else
        echo "FAIL: imports non-system DLL $imported"; fail=1
    fi
done < <($objdump -p "$dll" | awk '/DLL Name:/{print $3}')
exit $fail
