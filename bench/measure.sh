# Timing for the comparison scripts; sourced, not run. Every program is
# measured the same way: GNU time's wall clock, processor time (user and
# system, all threads) and peak resident set, with standard input from
# /dev/null (ffmpeg otherwise reads the terminal as commands), several
# runs, the minimum and median reported.

bench_need() {
    local c
    for c in "$@"; do
        if ! command -v "$c" >/dev/null; then
            echo "bench: $c is missing; bash tools/setup.sh installs it" >&2
            exit 2
        fi
    done
}

# ratio A B: A / B to three places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }

# interleave RUNS LIMIT_SECONDS LABEL COMMAND_LINE [LABEL COMMAND_LINE]...
# Runs the command lines (each through bash -c) one after the other, RUNS
# rounds of them, so that whatever else loads the machine falls on all
# alike. Prints a line per command line and sets INTERLEAVED_MIN,
# INTERLEAVED_MEDIAN (seconds), INTERLEAVED_CPU (the median processor
# time, seconds) and INTERLEAVED_PEAK_KB, arrays in the order given. A run that fails ends the benchmark; one that outlasts the
# limit is stopped and counted at the limit (a lower bound, marked ">"),
# and that command line is not run again.
interleave() {
    local runs="$1" limit="$2"
    shift 2
    local labels=() lines=() i r code t kb user sys report
    while [ $# -gt 1 ]; do
        labels+=("$1")
        lines+=("$2")
        shift 2
    done
    local -a times cpus peaks stopped
    for i in "${!lines[@]}"; do times[i]="" cpus[i]="" peaks[i]=0 stopped[i]=0; done
    report="$(mktemp)"
    for ((r = 0; r < runs; r++)); do
        for i in "${!lines[@]}"; do
            [ "${stopped[i]}" -eq 1 ] && continue
            code=0
            /usr/bin/time -f '%e %M %U %S' -o "$report" timeout -k 5 "$limit" bash -c "${lines[i]}" </dev/null >/dev/null 2>&1 || code=$?
            read -r t kb user sys < <(tail -n 1 "$report")
            if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
                stopped[i]=1
                times[i]="${times[i]} $limit"
                continue
            fi
            if [ "$code" -ne 0 ]; then
                echo "bench: ${labels[i]} failed (exit code $code): ${lines[i]}" >&2
                rm -f "$report"
                exit 1
            fi
            times[i]="${times[i]} $t"
            cpus[i]="${cpus[i]} $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
            [ "$kb" -gt "${peaks[i]}" ] && peaks[i]="$kb"
        done
    done
    rm -f "$report"
    INTERLEAVED_MIN=() INTERLEAVED_MEDIAN=() INTERLEAVED_CPU=() INTERLEAVED_PEAK_KB=()
    local stats='{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
    for i in "${!lines[@]}"; do
        local min median cpu cpumin
        # shellcheck disable=SC2086  # the times are a list
        read -r min median < <(printf '%s\n' ${times[i]} | sort -g | awk "$stats")
        # shellcheck disable=SC2086
        read -r cpumin cpu < <(printf '%s\n' ${cpus[i]:-0} | sort -g | awk "$stats")
        INTERLEAVED_MIN+=("$min")
        INTERLEAVED_MEDIAN+=("$median")
        INTERLEAVED_CPU+=("$cpu")
        INTERLEAVED_PEAK_KB+=("${peaks[i]}")
        if [ "${stopped[i]}" -eq 1 ]; then
            printf '  %-40s more than %s s (stopped at the limit)\n' "${labels[i]}" "$limit"
        else
            printf '  %-40s min %7.2f s  median %7.2f s  cpu %7.2f s  peak %7.1f MB  (%d runs)\n' "${labels[i]}" \
                "$min" "$median" "$cpu" "$(awk -v k="${peaks[i]}" 'BEGIN { print k / 1024 }')" "$runs"
        fi
    done
}

# megabytes KB: kilobytes as MB to one place.
megabytes() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
