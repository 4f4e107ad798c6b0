#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# End to end: colour A4 pages of the SANE test backend's "Color pattern" from its flatbed, scanned by
# velor-scan straight to PNM files, to one PDF and to one TIFF, beside Debian's tools doing the same
# job in the same run: scanimage --batch to PNM, scanimage + img2pdf, scanimage + tiffcp -c lzw:2.
# Every job runs RUNS times; the table has the median wall time, the median peak resident memory of
# the largest process (for Debian's way the larger of scanimage and the converter) and the ratios,
# then which aims held. Usage:
#   bench/scan-to-document.sh [BUILD_DIR] [RUNS] [DPI LIST] [PAGE COUNTS...]
# e.g. bench/scan-to-document.sh build 3 "150 300" 10 100 (the defaults).
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
read -r -a dpis <<< "${3:-150 300}"
shift $(( $# < 3 ? $# : 3 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 100)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export SANE_CONFIG_DIR="$build/tests/sane-config"
export LD_LIBRARY_PATH="$build/tests/sane-backends"
# scanimage meets a reader-thread deadlock of the test backend without the deferred cancel.
peer_preload="$build/tests/preload/libvelor-deferred-cancel.so"
# The flatbed gives any number of pages; the feeder of the test backend holds ten sheets.
source="Flatbed"
picture="Color pattern"
tool="$build/bin/velor-scan"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure COMMAND: runs it RUNS times in an empty out/; sets m_time (s) and m_peak (KiB), medians
measure() {
    local times=() peaks=()
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"; mkdir -p "$work/out"
        local start end
        start=$(date +%s.%N)
        bash -c "$*" >/dev/null 2>"$work/err" || { echo "failed: $*"; cat "$work/err"; exit 1; }
        end=$(date +%s.%N)
        times+=("$(awk "BEGIN{print $end - $start}")")
        peaks+=("$(cat "$work"/out/*.rss | sort -n | tail -1)")
    done
    m_time=$(printf '%s\n' "${times[@]}" | median)
    m_peak=$(printf '%s\n' "${peaks[@]}" | median)
}

# timed NAME COMMAND...: runs one process with its peak memory recorded in out/NAME.rss
timed() { local name=$1; shift; /usr/bin/time -f "%M" -o "$work/out/$name.rss" "$@"; }
export -f timed
export work

ratio() { awk "BEGIN{printf \"%.2f\", ($2 > 0) ? $1 / $2 : 0}"; }
holds() { awk "BEGIN{exit !($1 <= $2)}" && echo yes || echo NO; }

declare -A peak_of
aims=()
echo "\"$picture\" colour A4 pages from the test backend, median of $runs runs; memory is peak RSS"
printf '%-4s %5s %-5s %9s %9s %6s %10s %10s %6s\n' dpi pages job "velor s" "tools s" ratio "velor MiB" \
    "tools MiB" ratio
for dpi in "${dpis[@]}"; do
    # A page in memory: 32-bit pixels of an A4 page at this resolution.
    page_mib=$(awk "BEGIN{w = int(210 / 25.4 * $dpi); h = int(297 / 25.4 * $dpi); print w * h * 4 / 1048576}")
    for pages in "${counts[@]}"; do
        scan_args="-d test:0 --source '$source' --mode Color --resolution $dpi --area A4 --set 'test-picture=$picture' --pages $pages -q"
        batch_args="-d test:0 --source '$source' --mode Color --resolution $dpi -l 0 -t 0 -x 210 -y 297 --test-picture '$picture' --batch-count=$pages"
        for job in pnm pdf tiff; do
            case $job in
            pnm)
                ours="timed velor '$tool' scan $scan_args --format pnm -o '$work/out/scan'"
                theirs="LD_PRELOAD='$peer_preload' timed scanimage scanimage $batch_args --format=pnm --batch='$work/out/p%03d.pnm'" ;;
            pdf)
                ours="timed velor '$tool' scan $scan_args --format pdf --multipage -o '$work/out/scan'"
                theirs="LD_PRELOAD='$peer_preload' timed scanimage scanimage $batch_args --format=png --batch='$work/out/p%03d.png' && timed img2pdf img2pdf -o '$work/out/scan.pdf' '$work/out/'p*.png" ;;
            tiff)
                ours="timed velor '$tool' scan $scan_args --format tiff --multipage -o '$work/out/scan'"
                theirs="LD_PRELOAD='$peer_preload' timed scanimage scanimage $batch_args --format=tiff --batch='$work/out/p%03d.tif' && timed tiffcp tiffcp -c lzw:2 '$work/out/'p*.tif '$work/out/scan.tif'" ;;
            esac
            measure "$ours"; v_time=$m_time; v_peak=$m_peak
            measure "$theirs"; t_time=$m_time; t_peak=$m_peak
            time_ratio=$(ratio "$v_time" "$t_time")
            peak_ratio=$(ratio "$v_peak" "$t_peak")
            printf '%-4s %5s %-5s %9.2f %9.2f %6s %10.1f %10.1f %6s\n' "$dpi" "$pages" "$job" "$v_time" "$t_time" \
                "$time_ratio" "$(awk "BEGIN{print $v_peak / 1024}")" "$(awk "BEGIN{print $t_peak / 1024}")" "$peak_ratio"
            peak_of[$dpi/$pages/$job]=$v_peak
            case $job in
            pnm)
                limit=$(awk "BEGIN{print (3 * $page_mib + 40) * 1024}")
                aims+=("$dpi dpi $pages pages pnm: time <= 1.2x: $(holds "$time_ratio" 1.2); memory <= 3 pages + 40 MiB ($(awk "BEGIN{printf \"%.0f\", $limit / 1024}") MiB): $(holds "$v_peak" "$limit")") ;;
            pdf)
                aims+=("$dpi dpi $pages pages pdf: time <= 1.0x: $(holds "$time_ratio" 1.0); memory <= 1.0x: $(holds "$peak_ratio" 1.0)") ;;
            tiff)
                aims+=("$dpi dpi $pages pages tiff: time <= 1.0x: $(holds "$time_ratio" 1.0); memory <= 3x: $(holds "$peak_ratio" 3.0)") ;;
            esac
        done
    done
done
# Memory flat in the length of a batch: the longest run against the shortest.
if [ ${#counts[@]} -gt 1 ]; then
    first=${counts[0]}; last=${counts[${#counts[@]}-1]}
    for dpi in "${dpis[@]}"; do
        for job in pnm pdf tiff; do
            r=$(ratio "${peak_of[$dpi/$last/$job]}" "${peak_of[$dpi/$first/$job]}")
            aims+=("$dpi dpi $job: memory of $last pages / $first pages $r <= 1.1: $(holds "$r" 1.1)")
        done
    done
fi
echo
echo "aims:"
printf '  %s\n' "${aims[@]}"
