# shellcheck shell=bash
# Sourced by the Ardour tests: a home of their own, Ardour's headless tools,
# and a session with the plug-in on a track. Ardour runs on its dummy
# backend ("None (Dummy)"): no JACK server, no display.
#
# Under AddressSanitizer the ASan runtime is not preloaded into Ardour as it
# is into the other hosts: Ardour's own start then hangs in glibc's
# bindtextdomain. The plug-in's instrumented code runs with the runtime its
# dlopen brings in (ASAN_OPTIONS from CMake lets it start second).
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail=0
check() { echo "FAIL: $*"; fail=1; }

# Nothing of the user's Ardour configuration is read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
unset LD_PRELOAD

for tool in ardour7-lua ardour7-new_session ardour7-export sox soxi python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

# Runs one mode of ardour_session.lua, its output in $work/$1.log, and says
# whether Ardour ended well.
ardour_lua() {
    local log="$work/$1.log"
    timeout 60 ardour7-lua "$here/ardour_session.lua" "$@" >"$log" 2>&1
    local rc=$?
    if [ "$rc" != 0 ] || grep -q '^FAIL' "$log"; then
        check "ardour7-lua $1 ended with $rc: $(cat "$log")"
        return 1
    fi
    grep -Eqi 'sanitizer|runtime error' "$log" && { check "ardour7-lua $1: $(cat "$log")"; return 1; }
    return 0
}

# The value ardour_session.lua's show printed for a control ("control" or
# "output") of a label: value_of LOG KIND LABEL.
value_of() { sed -n "s/^$2 $3=//p" "$1"; }

# new_session DIR NAME MASTER_CHANNELS RATE: an empty session.
new_session() {
    timeout 60 ardour7-new_session -m "$3" -s "$4" "$1" "$2" >"$work/new_session.log" 2>&1 \
        && [ -f "$1/$2.ardour" ] || { check "ardour7-new_session: $(cat "$work/new_session.log")"; return 1; }
}
