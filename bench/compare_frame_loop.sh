#!/usr/bin/env bash
# Runs two builds of frame_loop_bench in turn (old, new, old, new, ...), so
# that both meet the same load on the machine, and prints each run's last
# line labelled "old" or "new", then the load average. Build the old one from
# the same bench source against the older library.
#
# Usage: bench/compare_frame_loop.sh OLD_BINARY NEW_BINARY [PAIRS [SECONDS]]
#   PAIRS: old/new pairs to run (default 3); SECONDS: length of each run
#   (default 20).
set -euo pipefail

if [[ $# -lt 2 ]]; then
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
old=$1
new=$2
pairs=${3:-3}
seconds=${4:-20}
for binary in "$old" "$new"; do
    [[ -x $binary ]] || { echo "compare_frame_loop: $binary is not an executable" >&2; exit 2; }
done

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((pair = 1; pair <= pairs; ++pair)); do
    for label in old new; do
        binary=$old
        [[ $label == new ]] && binary=$new
        line=$("$binary" "$seconds" 2>/dev/null | tail -n 1) || line="(the run failed)"
        echo "$label $line"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
