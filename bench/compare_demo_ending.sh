#!/usr/bin/env bash
# How long two builds of vorq_demo take to end once their time limit runs
# out, while the camera screen is still starting (the face detector loads
# its models then). Runs the two in turn (old, new, old, new, ...) beside
# busy loops, so that both meet the same load, and prints for each: the time
# from the time-limit line to the process's exit and to the "service
# stopped" line (median, 95th percentile, maximum, runs over 1 s).
#
# The runs are `vorq_demo --headless --time-limit 1`, with or without the
# introduction screen (at random), so the camera screen opens at one of two
# moments. Each run is also frozen (SIGSTOP) once, at a random moment of its
# first 0.7 s, for a random 0 to 0.8 s: its clocks run on meanwhile, so the
# time limit comes due at a random point of the loading. The time-limit line
# is always printed after the run goes on, so the freeze never counts. Both
# runs of a pair get the same random choices.
#
# Usage: bench/compare_demo_ending.sh OLD_DEMO NEW_DEMO [RUNS [BUSY_LOOPS [FRAMES]]]
#   RUNS: runs of each (default 120); BUSY_LOOPS: default 2; FRAMES: the
#   scripted camera's frames (default: the demo's own default).
# Set KEEP_LOGS=folder to keep every run's time-stamped output.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
old=$1
new=$2
runs=${3:-120}
loops=${4:-2}
frames=${5:-}
for binary in "$old" "$new"; do
    [[ -x $binary ]] || { echo "compare_demo_ending: $binary is not an executable" >&2; exit 2; }
done

work=$(mktemp -d)
busy=()
cleanup() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [[ -n ${KEEP_LOGS:-} ]]; then
        mkdir -p "$KEEP_LOGS" && cp -r "$work"/. "$KEEP_LOGS"/
    fi
    rm -rf "$work"
}
trap cleanup EXIT
for ((i = 0; i < loops; ++i)); do
    (while :; do :; done) &
    busy+=($!)
done

# Prefixes every line with the time it arrived.
stamp() {
    local line
    while IFS= read -r line; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done
}

# Seconds from the first line matching $2 to the first matching $3 in log $1;
# nothing when either is missing.
between() {
    awk -v from="$2" -v to="$3" '
        index($0, from) && !f { f = $1 }
        index($0, to) && !t { t = $1 }
        END { if (f != "" && t != "") printf "%.3f\n", t - f }' "$1"
}

run_one() { # label index freeze-at freeze-for introduction
    local label=$1 index=$2 binary=$old
    [[ $label == new ]] && binary=$new
    local log="$work/$label-$index.log"
    local args=(--headless --time-limit 1 --introduction "$5" --screenshots "$work/shots-$label")
    [[ -n $frames ]] && args+=(--frames "$frames")
    "$binary" "${args[@]}" > >(stamp >"$log") 2>&1 &
    local pid=$!
    sleep "$3"
    kill -STOP "$pid" 2>/dev/null || true
    sleep "$4"
    kill -CONT "$pid" 2>/dev/null || true
    local rc=0
    wait "$pid" || rc=$?
    # The stamper finishes the output before the exit is noted.
    sleep 0.05
    printf '%s exit %s\n' "$EPOCHREALTIME" "$rc" >>"$log"
    local toExit toService
    toExit=$(between "$log" "time limit of" " exit ")
    toService=$(between "$log" "time limit of" "demo: service stopped")
    echo "${toExit:-none} ${toService:-none} $rc" >>"$work/$label.times"
}

# count median p95 max over-1s of the numbers on standard input
summary() {
    sort -n | awk '
        { v[NR] = $1; if ($1 > 1.0) over++ }
        END {
            if (NR == 0) { print "no runs"; exit }
            p95 = int(NR * 0.95 + 0.999); if (p95 < 1) p95 = 1; if (p95 > NR) p95 = NR
            med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "n=%d median=%.3f p95=%.3f max=%.3f over1s=%d\n", NR, med, v[p95], v[NR], over + 0
        }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= runs; ++i)); do
    # The same random moments for both of a pair.
    at="0.$(printf %03d $((RANDOM % 700)))"
    for="0.$(printf %03d $((RANDOM % 800)))"
    introduction=on
    ((RANDOM % 2)) && introduction=off
    for label in old new; do
        run_one "$label" "$i" "$at" "$for" "$introduction"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for label in old new; do
    file="$work/$label.times"
    missing=$(awk '$1 == "none"' "$file" | wc -l)
    echo "$label limit->exit:            $(awk '$1 != "none" { print $1 }' "$file" | summary) (no limit line: $missing)"
    echo "$label limit->service stopped: $(awk '$2 != "none" { print $2 }' "$file" | summary)"
    echo "$label exit codes: $(awk '{ print $3 }' "$file" | sort | uniq -c | awk '{ printf "%s x%s  ", $2, $1 }')"
done
