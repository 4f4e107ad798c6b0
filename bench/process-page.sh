#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# velor-scan process as a whole program on one colour A4 page at 300 dpi (the SANE test
# backend's "Color pattern", PPM in and PPM out): doing nothing to it, and --deskew beside
# ImageMagick's convert -deskew 40% of the same page, and the copy of the file (cp) as what
# reading and writing its bytes costs at least. Every run is repeated RUNS times; the table has
# the median wall times and the ratios. Usage:
#   bench/process-page.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool="$build/bin/velor-scan"

export SANE_CONFIG_DIR="$build/tests/sane-config"
# scanimage meets a reader-thread deadlock of the test backend without the deferred cancel.
LD_LIBRARY_PATH="$build/tests/sane-backends" LD_PRELOAD="$build/tests/preload/libvelor-deferred-cancel.so" \
    scanimage -d test:0 --mode Color --resolution 300 -l 0 -t 0 -x 210 -y 297 --test-picture "Color pattern" \
    --format=pnm > "$work/page.ppm"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure COMMAND...: the median wall time of RUNS runs, in seconds, into m_time
measure() {
    local times=()
    for _ in $(seq "$runs"); do
        rm -f "$work"/out*
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>"$work/err" || { echo "failed: $*"; cat "$work/err"; exit 1; }
        end=$(date +%s.%N)
        times+=("$(awk "BEGIN{print $end - $start}")")
    done
    m_time=$(printf '%s\n' "${times[@]}" | median)
}

ratio() { awk "BEGIN{printf \"%.3f\", ($2 > 0) ? $1 / $2 : 0}"; }

measure cp "$work/page.ppm" "$work/out-copy.ppm"; copy=$m_time
measure "$tool" process "$work/page.ppm" -o "$work/out.ppm"; plain=$m_time
measure "$tool" process --deskew "$work/page.ppm" -o "$work/out.ppm"; deskew=$m_time
measure convert "$work/page.ppm" -deskew 40% "$work/out-im.ppm"; magick=$m_time

echo "A4 colour page at 300 dpi, PPM in and out, median of $runs runs (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-44s %8s\n' job seconds
printf '%-44s %8.3f\n' "cp of the file" "$copy" "velor-scan process (nothing to do)" "$plain" \
    "velor-scan process --deskew" "$deskew" "convert -deskew 40%" "$magick"
echo
deskew_ratio=$(ratio "$deskew" "$magick")
echo "process --deskew / convert -deskew: $deskew_ratio (aim <= 0.125: $(awk "BEGIN{print ($deskew_ratio <= 0.125) ? \"yes\" : \"NO\"}"))"
echo "process (nothing to do) / cp: $(ratio "$plain" "$copy")"
