# Sourced by the scripts: gives Wine a display. When DISPLAY is unset, starts
# Xvfb on a free display number and stops it (and Wine's server) when the
# calling script exits.
tamrisk_display_cleanup() {
    if [ -n "${TAMRISK_XVFB_PID:-}" ]; then
        # Wine's server and Xvfb may already be gone; that is what we want.
        if wineserver -k >/dev/null 2>&1; then :; fi
        if kill "$TAMRISK_XVFB_PID" >/dev/null 2>&1; then wait "$TAMRISK_XVFB_PID" 2>/dev/null; fi
    fi
}

tamrisk_ensure_display() {
    if [ -n "${DISPLAY:-}" ]; then
        return
    fi
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
        n=$((n + 1))
    done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    TAMRISK_XVFB_PID=$!
    export DISPLAY=":$n"
    trap tamrisk_display_cleanup EXIT
    local i
    for i in $(seq 1 100); do
        if xdpyinfo >/dev/null 2>&1; then
            echo "display: Xvfb on $DISPLAY"
            return
        fi
        if ! kill -0 "$TAMRISK_XVFB_PID" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "display: Xvfb did not start on $DISPLAY" >&2
    exit 1
}
