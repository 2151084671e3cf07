# Starts a JACK server on the dummy driver for one test; sourced.
#
# JACK keeps its servers in a registry of eight slots in /dev/shm, and a
# server that dies without leaving (a test killed by its timeout) keeps its
# slot until a server of the same name starts. A name new each run (the
# shell's pid) would fill the registry for good, and every later JACK test
# on the machine would fail with "too many servers already active". So a
# test takes the first free name of its own few: one of them is ours again
# next run, and its stale slot is reclaimed.
#
# Usage: start_jack_server PREFIX LOG [RATE [PERIOD]] (48000 and 256 by
# default); sets JACK_DEFAULT_SERVER and jack_server_pid, or prints the log
# and returns 1.
start_jack_server() {
    local prefix="$1" log="$2" rate="${3:-48000}" period="${4:-256}" i name
    export JACK_NO_AUDIO_RESERVATION=1
    for i in 0 1 2 3; do
        name="$prefix-$i"
        # A name a live server holds belongs to another run of this test.
        [ "$(JACK_DEFAULT_SERVER="$name" jack_wait -c 2>/dev/null)" = "running" ] && continue
        export JACK_DEFAULT_SERVER="$name"
        jackd -n "$name" -d dummy -r "$rate" -p "$period" >"$log" 2>&1 &
        jack_server_pid=$!
        if jack_wait -w -t 10 >/dev/null 2>&1 && kill -0 "$jack_server_pid" 2>/dev/null; then
            return 0
        fi
        kill "$jack_server_pid" 2>/dev/null
        wait "$jack_server_pid" 2>/dev/null
        break
    done
    cat "$log" 2>/dev/null
    echo "FAIL: no JACK server"
    return 1
}

# Ends the processes in the caller's pids, the clients first and then the
# server (the first of pids): a server that goes while clients hang on may
# leave its entry in JACK's machine-wide registry, which holds only a few.
stop_jack_processes() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
}
