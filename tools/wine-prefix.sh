# Sourced by the scripts (after tools/env.sh): which Wine prefix a program
# runs in, and its server started apart from any caller's output.
#
# Programs of one prefix share one wineserver, and Wine's windows live on
# the display that server's desktop opened, so a prefix is never shared
# between displays: unless WINEPREFIX is exported, a display gets a copy of
# the prepared prefix (TAMRISK_WINE_BASE, made by tools/setup.sh) of its
# own, and tools/test.sh gives each run a fresh copy of its own.

# The prefix of this display: $TAMRISK_CACHE/wine32-display<N>, copied from
# the prepared one the first time (a copy takes a fraction of a second; a
# new wineboot would take a minute).
tamrisk_display_prefix() {
    local display="${DISPLAY:-none}"
    display="${display//[^0-9A-Za-z.]/}"
    local prefix="$TAMRISK_CACHE/wine32-display${display:-none}"
    if [ ! -f "$prefix/system.reg" ]; then
        mkdir -p "$TAMRISK_CACHE"
        # One copy, however many programs start together on a new display.
        (
            flock 9
            if [ ! -f "$prefix/system.reg" ]; then
                tamrisk_copy_prefix "$TAMRISK_WINE_BASE" "$prefix" 9>&-
            fi
        ) 9>"$prefix.lock" || return 1
    fi
    WINEPREFIX="$prefix"
}

# Copies the prefix $1 to $2, whole or not at all (a half-made copy would be
# taken for a prefix by the next program).
tamrisk_copy_prefix() {
    local source="$1" target="$2"
    if [ ! -f "$source/system.reg" ]; then
        echo "wine: no prepared prefix at $source (run tools/setup.sh)" >&2
        return 1
    fi
    mkdir -p "$(dirname "$target")"
    local partial
    partial="$(mktemp -d "$target.partial.XXXXXX")"
    # A server still running in the source may be writing its registry; its
    # files are copied as they stand, which Wine reads fine.
    cp -a "$source/." "$partial/"
    rm -f "$partial"/.tamrisk-*
    if ! mv -T "$partial" "$target" 2>/dev/null; then
        # Another program made it meanwhile; that copy is as good.
        rm -rf "$partial"
    fi
}

# A fresh prefix for this run alone, copied from the caller's WINEPREFIX
# when exported, else from the prepared one; tamrisk_remove_run_prefix
# ends its programs and removes it.
tamrisk_run_prefix() {
    local source="${WINEPREFIX:-$TAMRISK_WINE_BASE}"
    mkdir -p "$TAMRISK_CACHE/runs"
    TAMRISK_RUN_PREFIX="$(mktemp -u "$TAMRISK_CACHE/runs/wine32-$$.XXXXXX")"
    tamrisk_copy_prefix "$source" "$TAMRISK_RUN_PREFIX" || return 1
    export WINEPREFIX="$TAMRISK_RUN_PREFIX"
    echo "wine: prefix $WINEPREFIX (a copy of $source) for this run"
}

tamrisk_remove_run_prefix() {
    if [ -n "${TAMRISK_RUN_PREFIX:-}" ] && [ "${WINEPREFIX:-}" = "$TAMRISK_RUN_PREFIX" ]; then
        tamrisk_stop_wineserver
        rm -rf "$TAMRISK_RUN_PREFIX"
        TAMRISK_RUN_PREFIX=
    fi
}

# Wine's own fonts (fonts-wine: Tahoma for the dialogs, Marlett for the
# caption buttons) lie in Wine's data folder, where this Wine does not look;
# it reads the prefix's Fonts folder and the system's fontconfig fonts. They
# are linked into the prefix's Fonts folder once.
tamrisk_link_wine_fonts() {
    local fonts="$1/drive_c/windows/Fonts" data=/usr/share/wine/fonts
    if [ -e "$fonts/marlett.ttf" ] || [ ! -e "$data/marlett.ttf" ] || [ ! -d "$fonts" ]; then
        return 0
    fi
    local font
    for font in "$data"/*; do
        # Programs starting together may link the same font; one link is enough.
        [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/" 2>/dev/null || true
    done
}

# Exports WINEPREFIX: the caller's own when exported, else the display's.
tamrisk_choose_prefix() {
    if [ -z "${WINEPREFIX:-}" ]; then
        tamrisk_display_prefix || return 1
    fi
    tamrisk_link_wine_fonts "$WINEPREFIX"
    export WINEPREFIX
}

# How long the server, and the desktop, stay up after the last program was
# started: long enough that the programs of a test run, one after the
# other, find them running.
: "${TAMRISK_WINESERVER_LINGER:=30}"

# The desktop keeper (programs/wine-desktop-keeper), which the win32 build
# makes before any program it runs under Wine; TAMRISK_DESKTOP_KEEPER names
# another build's.
tamrisk_desktop_keeper() {
    local exe="${TAMRISK_DESKTOP_KEEPER:-$TAMRISK_TOOLS/../build/win32/bin/wine-desktop-keeper.exe}"
    if [ ! -f "$exe" ]; then
        echo "wine: no desktop keeper at $exe (cmake --build --preset win32 makes it)" >&2
        return 1
    fi
    echo "$exe"
}

# The path Wine's programs know a file of this machine by (drive Z: is /).
tamrisk_windows_path() {
    local path="$1"
    echo "Z:${path//\//\\}"
}

# Starts the prefix's wineserver, Wine's service processes and its desktop
# when they do not run, apart from the caller's output. Whichever program
# starts them hands them its standard error (Wine gives it to every child),
# and they live until the server ends: a caller waiting for that program's
# output to end (ctest, a script's $(...)) would wait for them too. Started
# here they get /dev/null, and the desktop keeper stays on the desktop so
# that Wine never starts it again as a child of a later program. The lock
# keeps programs started together from racing to be the first: the others
# wait until all is up. Descriptor 9 is not handed on, or the server and
# the keeper would hold the lock for their whole life.
tamrisk_start_wineserver() {
    local keeper
    keeper="$(tamrisk_desktop_keeper)" || return 1
    local started="$WINEPREFIX/.tamrisk-started" ready="$WINEPREFIX/.tamrisk-desktop-ready"
    local held="$WINEPREFIX/.tamrisk-desktop.lock"
    touch "$started"
    (
        flock 9
        # A keeper holds this lock for its life; free, none runs.
        if flock -n "$held" true; then
            wineserver -p"$TAMRISK_WINESERVER_LINGER" </dev/null >/dev/null 2>&1 9>&- || true
            timeout 120 wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
            rm -f "$ready"
            setsid flock "$held" wine "$keeper" "$(tamrisk_windows_path "$started")" \
                "$(tamrisk_windows_path "$ready")" "$TAMRISK_WINESERVER_LINGER" \
                </dev/null >/dev/null 2>&1 9>&- &
            local i
            for i in $(seq 1 1200); do
                [ -e "$ready" ] && break
                sleep 0.05
            done
            if [ ! -e "$ready" ]; then
                echo "wine: the desktop of $WINEPREFIX did not come up" >&2
            fi
        fi
    ) 9>"$WINEPREFIX/.tamrisk-start.lock"
}

# Ends the prefix's server and every Wine program in it, and waits for them.
tamrisk_stop_wineserver() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
        wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
}
