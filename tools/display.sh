# Sourced by the scripts: gives Wine a display. tamrisk_ensure_display uses
# DISPLAY when it is set; tamrisk_own_display always starts an Xvfb of its
# own on a free display number. tamrisk_display_cleanup stops the Xvfb the
# script started (the caller ends Wine's programs on it first).
tamrisk_display_cleanup() {
    if [ -n "${TAMRISK_XVFB_PID:-}" ]; then
        # Xvfb may already be gone; that is what we want.
        if kill "$TAMRISK_XVFB_PID" >/dev/null 2>&1; then wait "$TAMRISK_XVFB_PID" 2>/dev/null; fi
        TAMRISK_XVFB_PID=
    fi
}

tamrisk_own_display() {
    # Xvfb picks a free display number itself and writes it once it is ready
    # to take connections: two runs starting together never choose the same
    # number (a number chosen here could be taken by the other run's server
    # in between, and this run would then use that one).
    local ready
    ready="$(mktemp "${TMPDIR:-/tmp}/tamrisk-display.XXXXXX")"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
    TAMRISK_XVFB_PID=$!
    local i n=
    for i in $(seq 1 100); do
        n="$(tr -dc 0-9 <"$ready")"
        if [ -n "$n" ] || ! kill -0 "$TAMRISK_XVFB_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    rm -f "$ready"
    if [ -n "$n" ] && kill -0 "$TAMRISK_XVFB_PID" 2>/dev/null; then
        export DISPLAY=":$n"
        echo "display: Xvfb on $DISPLAY"
        return
    fi
    echo "display: Xvfb did not start" >&2
    tamrisk_display_cleanup
    exit 1
}

tamrisk_ensure_display() {
    if [ -n "${DISPLAY:-}" ]; then
        return
    fi
    tamrisk_own_display
}
