#!/bin/sh
# Instructions per byte sent to a caller, by path and by source file, from
# callgrind (stable on a shared machine). Usage: bench/output_cost.sh BUILD_DIR
# Valgrind serves the host clock as a system call, so the clock reads on the
# path (the tick count behind the door's timers) are not in these counts:
# see them with perf on caller_output_bench.
set -eu
build=${1:-build-bench}
bytes=1048576
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$build/output_cost_bench" >/dev/null 2>"$out/log"
for dump in "$out"/cg.*.[1234]; do
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^summary: //p' "$dump")
    echo "$name: $((total / bytes)) instructions per byte"
    # Exclusive counts by source file; the frames still open at the dump
    # carry the whole total and are left out.
    callgrind_annotate --auto=no --threshold=100 "$dump" 2>/dev/null |
        grep -E '^ *[0-9,]+ \([ 0-9.]+%\)  ' |
        grep -vE 'PROGRAM TOTALS|\(below main\)|libc-start|libc_start_call_main|:main \[|:0x[0-9a-f]+ \[' |
        awk -v bytes=$bytes '{
                n = $1; gsub(",", "", n)
                f = $0; sub(/^ *[0-9,]+ \([ 0-9.]+%\)  /, "", f); sub(/:.*/, "", f)
                sub(/.*\/src\//, "src/", f); sub(/.*\/bench\//, "bench/", f); sub(/.*\/include\//, "", f)
                by[f] += n
            }
            END { for (f in by) if (by[f] / bytes >= 0.5) printf "  %7.1f  %s\n", by[f] / bytes, f }' |
        sort -rn
done
