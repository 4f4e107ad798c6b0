#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# End to end: 10 colour A4 pages at 150 dpi from the SANE test backend's feeder saved as one
# PDF and as one TIFF by velor-scan, beside scanimage --batch writing the same pages followed
# by Debian's conversion to the same format (img2pdf, tiffcp), all in the same run. Prints
# wall time, peak memory and the ratios. Usage: bench/scan-to-document.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export SANE_CONFIG_DIR="$build/tests/sane-config"
export LD_LIBRARY_PATH="$build/tests/sane-backends"
feeder="Automatic Document Feeder"
area=(--set tl-x=0 --set tl-y=0 --set br-x=210 --set br-y=297)

# measure NAME COMMAND...: best wall time (s) and the peak resident memory (KiB) of the runs
measure() {
    local name=$1; shift
    local best= peak=0
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"; mkdir -p "$work/out"
        /usr/bin/time -f "%e %M" -o "$work/time" bash -c "$*" >/dev/null 2>"$work/err" \
            || { echo "$name failed:"; cat "$work/err"; exit 1; }
        read -r seconds kib < "$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
        [ "$kib" -gt "$peak" ] && peak=$kib
    done
    printf '%-34s %7.2f s %8d KiB\n' "$name" "$best" "$peak"
    eval "${name//[^a-z]/_}_time=$best"
}

tool="$build/bin/velor-scan"
velor_pdf="'$tool' scan -d test:0 --source '$feeder' --mode Color --resolution 150 ${area[*]} --pages 10 --format pdf --multipage -o '$work/out/scan'"
velor_tiff="'$tool' scan -d test:0 --source '$feeder' --mode Color --resolution 150 ${area[*]} --pages 10 --format tiff --multipage -o '$work/out/scan'"
batch_args="-d test:0 --source '$feeder' --mode Color --resolution 150 -l 0 -t 0 -x 210 -y 297 --batch-count=10"
debian_pdf="scanimage $batch_args --format=png --batch='$work/out/p%02d.png' && img2pdf -o '$work/out/scan.pdf' '$work/out/'p*.png"
debian_tiff="scanimage $batch_args --format=tiff --batch='$work/out/p%02d.tif' && tiffcp -c lzw '$work/out/'p*.tif '$work/out/scan.tif'"

echo "10 colour A4 pages at 150 dpi, best of $runs runs"
measure "velor-scan pdf" "$velor_pdf"
measure "scanimage + img2pdf" "$debian_pdf"
measure "velor-scan tiff" "$velor_tiff"
measure "scanimage + tiffcp" "$debian_tiff"
awk "BEGIN{printf \"ratio pdf  (velor-scan / Debian tools): %.2f\n\", $velor_scan_pdf_time / $scanimage___img_pdf_time}"
awk "BEGIN{printf \"ratio tiff (velor-scan / Debian tools): %.2f\n\", $velor_scan_tiff_time / $scanimage___tiffcp_time}"
