#!/bin/sh
# Instructions per display-file byte on a plain and on a ,utf8 line, from
# callgrind (stable on a shared machine), and their ratio.
# Usage: bench/utf8_output_cost.sh BUILD_DIR
set -eu
build=${1:-build-bench}
bytes=262144
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$build/utf8_output_bench" >/dev/null 2>"$out/log"
plain=0
utf8=0
for dump in "$out"/cg.*.[12]; do
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^summary: //p' "$dump")
    echo "$name: $((total / bytes)) instructions per file byte"
    case $name in
        utf8*) utf8=$total ;;
        *) plain=$total ;;
    esac
done
awk -v u="$utf8" -v p="$plain" 'BEGIN { if (p > 0) printf "utf8 / plain: %.3f\n", u / p }'
