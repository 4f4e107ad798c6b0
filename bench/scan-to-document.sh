#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# End to end: colour A4 pages of the SANE test backend's "Color pattern" from its flatbed, 1, 10 and 40
# of them, saved as one PDF and as one TIFF by velor-scan, beside scanimage --batch writing the same
# pages followed by Debian's conversion to the same format (img2pdf, tiffcp -c lzw:2), all in the same
# run. Prints wall time, peak memory (of the larger of scanimage and the tool for Debian's way), file
# sizes and the ratios. Usage: bench/scan-to-document.sh [BUILD_DIR] [RUNS] [DPI] [PAGE COUNTS...]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
dpi=${3:-150}
shift $(( $# < 3 ? $# : 3 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 10 40)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export SANE_CONFIG_DIR="$build/tests/sane-config"
export LD_LIBRARY_PATH="$build/tests/sane-backends"
# scanimage meets a reader-thread deadlock of the test backend without the deferred cancel.
peer_preload="$build/tests/preload/libvelor-deferred-cancel.so"
# The flatbed gives any number of pages; the feeder of the test backend holds ten sheets.
feeder="Flatbed"
picture="Color pattern"
tool="$build/bin/velor-scan"

# measure NAME COMMAND...: best wall time (s), the peak resident memory (KiB) of any one process
# of the runs, and the size of out/scan.* (bytes)
measure() {
    local name=$1; shift
    local best= peak=0
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"; mkdir -p "$work/out"
        local start end
        start=$(date +%s.%N)
        bash -c "$*" >/dev/null 2>"$work/err" || { echo "$name failed:"; cat "$work/err"; exit 1; }
        end=$(date +%s.%N)
        local seconds kib
        seconds=$(awk "BEGIN{print $end - $start}")
        kib=$(cat "$work"/out/*.rss 2>/dev/null | sort -n | tail -1)
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "${kib:-0}" -gt "$peak" ] && peak=$kib
    done
    local size
    size=$(stat -c %s "$work"/out/scan.* | head -1)
    printf '%-28s %7.2f s %8d KiB %11d bytes\n' "$name" "$best" "$peak" "$size"
    last_time=$best; last_peak=$peak; last_size=$size
}

# timed NAME COMMAND...: runs one process with its peak memory recorded in out/NAME.rss
timed() { local name=$1; shift; /usr/bin/time -f "%M" -o "$work/out/$name.rss" "$@"; }
export -f timed
export work

ratio() { awk "BEGIN{printf \"%.2f\", ($2 > 0) ? $1 / $2 : 0}"; }

echo "\"$picture\" colour A4 pages at $dpi dpi, best of $runs runs"
printf '%-28s %9s %12s %17s\n' "" "time" "peak memory" "file"
for pages in "${counts[@]}"; do
    scan_args="-d test:0 --source '$feeder' --mode Color --resolution $dpi --area A4 --set 'test-picture=$picture' --pages $pages"
    batch_args="-d test:0 --source '$feeder' --mode Color --resolution $dpi -l 0 -t 0 -x 210 -y 297 --test-picture '$picture' --batch-count=$pages"
    echo "--- $pages page(s)"
    measure "velor-scan pdf" "timed velor '$tool' scan $scan_args --format pdf --multipage -o '$work/out/scan'"
    v_time=$last_time; v_peak=$last_peak; v_size=$last_size
    measure "scanimage + img2pdf" "LD_PRELOAD='$peer_preload' timed scanimage scanimage $batch_args --format=png --batch='$work/out/p%03d.png' && timed img2pdf img2pdf -o '$work/out/scan.pdf' '$work/out/'p*.png"
    echo "  pdf  time $(ratio "$v_time" "$last_time")  peak memory $(ratio "$v_peak" "$last_peak")  size $(ratio "$v_size" "$last_size")  (velor-scan / Debian tools)"
    measure "velor-scan tiff" "timed velor '$tool' scan $scan_args --format tiff --multipage -o '$work/out/scan'"
    v_time=$last_time; v_peak=$last_peak; v_size=$last_size
    measure "scanimage + tiffcp lzw:2" "LD_PRELOAD='$peer_preload' timed scanimage scanimage $batch_args --format=tiff --batch='$work/out/p%03d.tif' && timed tiffcp tiffcp -c lzw:2 '$work/out/'p*.tif '$work/out/scan.tif'"
    echo "  tiff time $(ratio "$v_time" "$last_time")  peak memory $(ratio "$v_peak" "$last_peak")  size $(ratio "$v_size" "$last_size")  (velor-scan / Debian tools)"
done
