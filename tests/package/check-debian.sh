#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages from a copy of the source tree, checks them with lintian (no error,
# no warning), unpacks them into a temporary root and runs what they install there.
#   check-debian.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/src"
# The tree as it would be committed: tracked files and new ones that are not ignored.
(cd "$source" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$source" && xargs -0 cp --parents -t "$work/src")

(cd "$work/src" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$work/build.log" 2>&1 || {
    tail -n 60 "$work/build.log"
    fail "dpkg-buildpackage failed (whole log: $work/build.log)"
}
changes=$(ls "$work"/*.changes)
packages=(libvelor-scan-core0 libvelor-scan-core-dev velor-scan velor-scan-gui)
for package in "${packages[@]}"; do
    ls "$work/${package}"_*.deb >/dev/null 2>&1 || fail "no package $package was built"
done

# Informational tags are printed for a reader to judge; errors and warnings fail.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$changes" | tee "$work/lintian.log" ||
    fail "lintian reports errors or warnings"

root=$work/root
for deb in "$work"/*.deb; do
    case "$deb" in *-dbgsym_*) continue ;; esac
    dpkg-deb -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
version=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)
output=$("$root/usr/bin/velor-scan" --version)
[ "$output" = "velor-scan ${version%%-*}" ] || fail "velor-scan --version printed '$output'"
[ -x "$root/usr/lib/$multiarch/velor-scan/devlist" ] || fail "the enumeration helper is not installed"
# The engines' modules are in the library's package, whose dependencies name their libraries.
for module in textengine barcodereader; do
    [ -f "$root/usr/lib/$multiarch/velor-scan-core/$module.so" ] || fail "the module $module.so is not installed"
done
depends=$(dpkg-deb -f "$work"/libvelor-scan-core0_*.deb Depends)
for library in libtesseract5 libzbar0; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "libvelor-scan-core0 does not depend on $library: $depends"
done
work_pages=$(mktemp -d)
trap 'rm -rf "$work_pages"' EXIT
{ printf 'P5\n64 64\n255\n' && head -c 4096 /dev/zero | tr '\0' '\377'; } >"$work_pages/white.pgm"
"$root/usr/bin/velor-scan" process --ocr eng --split-on barcode -o "$work_pages/out.pdf" "$work_pages/white.pgm" ||
    fail "the packaged velor-scan does not read text and barcodes with the packaged modules"

for page in "$root"/usr/share/man/man1/*.1*; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man reports on $page: $warnings"
done
ls "$root"/usr/share/man/man1/velor-scan.1* "$root"/usr/share/man/man1/velor-scan-gui.1* >/dev/null ||
    fail "a manual page is missing"
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
echo "built, checked and ran ${#packages[@]} packages"
