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
    local n=90
    # Xvfb refuses a number another server holds; the next one is tried.
    while :; do
        while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do
            n=$((n + 1))
        done
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        TAMRISK_XVFB_PID=$!
        export DISPLAY=":$n"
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
        if kill -0 "$TAMRISK_XVFB_PID" 2>/dev/null; then
            break
        fi
        n=$((n + 1))
        if [ "$n" -gt 400 ]; then
            break
        fi
    done
    echo "display: Xvfb did not start on $DISPLAY" >&2
    tamrisk_display_cleanup
    exit 1
}

tamrisk_ensure_display() {
    if [ -n "${DISPLAY:-}" ]; then
        return
    fi
    tamrisk_own_display
}
