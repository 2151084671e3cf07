# Timing for the comparison scripts; sourced, not run. Every program is
# measured the same way: GNU time's wall clock and peak resident set, with
# standard input from /dev/null (ffmpeg otherwise reads the terminal as
# commands), several runs, the minimum and median reported.

bench_need() {
    local c
    for c in "$@"; do
        if ! command -v "$c" >/dev/null; then
            echo "bench: $c is missing; bash tools/setup.sh installs it" >&2
            exit 2
        fi
    done
}

# measure LABEL RUNS LIMIT_SECONDS COMMAND...
# Sets MEASURED_MIN, MEASURED_MEDIAN (seconds), MEASURED_PEAK_KB (the
# largest of the runs that finished) and MEASURED_STOPPED (1 when a run outlasted the
# limit and was stopped: its time is then a lower bound, and no further
# runs are made). Prints one line.
measure() {
    local label="$1" runs="$2" limit="$3"
    shift 3
    local report times=() peak=0 stopped=0 i code
    report="$(mktemp)"
    for ((i = 0; i < runs; i++)); do
        code=0
        # A program that takes its time over SIGTERM (ffmpeg finishes its
        # filters first) is killed 5 s later.
        /usr/bin/time -f '%e %M' -o "$report" timeout -k 5 "$limit" "$@" </dev/null >/dev/null 2>&1 || code=$?
        # GNU time writes a "Command exited ..." line first when it fails.
        read -r t kb < <(tail -n 1 "$report")
        if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
            stopped=1
            times+=("$limit")
            break
        fi
        if [ "$code" -ne 0 ]; then
            echo "bench: $label failed (exit code $code): $*" >&2
            rm -f "$report"
            exit 1
        fi
        times+=("$t")
        [ "$kb" -gt "$peak" ] && peak="$kb"
    done
    rm -f "$report"
    read -r MEASURED_MIN MEASURED_MEDIAN < <(printf '%s\n' "${times[@]}" | sort -g |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }')
    MEASURED_PEAK_KB="$peak"
    MEASURED_STOPPED="$stopped"
    if [ "$stopped" -eq 1 ]; then
        # The peak of a stopped program is lost with it.
        printf '  %-34s more than %s s (stopped at the limit)\n' "$label" "$limit"
    else
        printf '  %-34s min %7.2f s  median %7.2f s  peak %8.1f MB  (%d runs)\n' "$label" "$MEASURED_MIN" \
            "$MEASURED_MEDIAN" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "${#times[@]}"
    fi
}

# ratio A B: A / B to three places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# measure_interleaved RUNS LIMIT_SECONDS LABEL_A LABEL_B -- COMMAND_A... -- COMMAND_B...
# Like measure, for two programs run in turn (A, B, A, B, ...), so that a
# change in the machine's load falls on both alike. Sets A_MIN, A_MEDIAN,
# A_PEAK_KB, B_MIN, B_MEDIAN, B_PEAK_KB; prints a line for each.
measure_interleaved() {
    local runs="$1" limit="$2" label_a="$3" label_b="$4"
    shift 5
    local a=() b=() i
    while [ "$1" != "--" ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    local ta=() tb=() pa=0 pb=0 report t kb
    report="$(mktemp)"
    for ((i = 0; i < runs; i++)); do
        for side in a b; do
            if [ "$side" = a ]; then set -- "${a[@]}"; else set -- "${b[@]}"; fi
            if ! /usr/bin/time -f '%e %M' -o "$report" timeout -k 5 "$limit" "$@" </dev/null >/dev/null 2>&1; then
                echo "bench: failed or stopped at the limit: $*" >&2
                rm -f "$report"
                exit 1
            fi
            read -r t kb < <(tail -n 1 "$report")
            if [ "$side" = a ]; then
                ta+=("$t"); [ "$kb" -gt "$pa" ] && pa="$kb"
            else
                tb+=("$t"); [ "$kb" -gt "$pb" ] && pb="$kb"
            fi
        done
    done
    rm -f "$report"
    local stats='{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
    read -r A_MIN A_MEDIAN < <(printf '%s\n' "${ta[@]}" | sort -g | awk "$stats")
    read -r B_MIN B_MEDIAN < <(printf '%s\n' "${tb[@]}" | sort -g | awk "$stats")
    A_PEAK_KB="$pa" B_PEAK_KB="$pb"
    printf '  %-34s min %7.2f s  median %7.2f s  peak %8.1f MB  (%d runs)\n' "$label_a" "$A_MIN" "$A_MEDIAN" \
        "$(awk -v k="$pa" 'BEGIN { print k / 1024 }')" "$runs"
    printf '  %-34s min %7.2f s  median %7.2f s  peak %8.1f MB  (%d runs)\n' "$label_b" "$B_MIN" "$B_MEDIAN" \
        "$(awk -v k="$pb" 'BEGIN { print k / 1024 }')" "$runs"
}
