#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks of the installed package, run by ctest on a tree installed into a temporary prefix.
#   check-package.sh install BUILD_DIR PREFIX
#   check-package.sh consumer cmake|pkgconfig PREFIX LIBDIR WORK_DIR VERSION [CMAKE_ARGUMENT...]
#   check-package.sh refused-version MODES PREFIX LIBDIR WORK_DIR VERSION INSTALLED_VERSION [CMAKE_ARGUMENT...]
#                                    (MODES: cmake,pkgconfig or one of them)
#   check-package.sh symbols LIBRARY INCLUDE_DIR     (the library's exported symbols)
#   check-package.sh symbol-table TABLE INCLUDE_DIR  (the check itself, on a table of symbols)
#   check-package.sh programs PREFIX LIBDIR VERSION
#   check-package.sh categories FILE CATEGORY...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# configure_consumer MODE PREFIX LIBDIR WORK_DIR VERSION [CMAKE_ARGUMENT...]: configures the
# consumer project against PREFIX only (no other prefix, no LD_LIBRARY_PATH).
configure_consumer() {
    local mode=$1 prefix=$2 libdir=$3 work=$4 version=$5
    shift 5
    rm -rf "$work"
    local pkgconfig=OFF
    [ "$mode" = pkgconfig ] && pkgconfig=ON
    env -u LD_LIBRARY_PATH PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
        cmake -S "$here/consumer" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCONSUMER_USE_PKGCONFIG=$pkgconfig -DCONSUMER_REQUIRED_VERSION="$version" "$@"
}

# The names the installed headers declare: classes, structs, enums and namespaces that are
# defined there (not forward declarations), and the functions marked for export.
public_names() {
    local text
    text=$(cat "$1"/VelorScan/*.h | tr '\n' ' ')
    {
        grep -oE '(class|struct|enum|namespace)[[:space:]]+(VELORSCANCORE_EXPORT[[:space:]]+)?(class[[:space:]]+)?[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[^;[:space:]A-Za-z0-9_]' <<<"$text" |
            sed -E 's/[[:space:]]*[^;[:space:]A-Za-z0-9_]$//; s/.*[[:space:]]//'
        grep -oE 'VELORSCANCORE_EXPORT[^;{}()]*[[:space:]*&]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(' <<<"$text" |
            sed -E 's/[[:space:]]*\($//; s/.*[[:space:]*&]//'
        # Q_NAMESPACE declares the namespace's meta-object.
        grep -qE 'Q_NAMESPACE(_EXPORT)?\(' <<<"$text" && echo staticMetaObject
    } | sort -u
}

# "Class::member access" for every member function the installed headers declare in a class
# body (one declaration a line, as they are written); deleted members are left out.
member_access() {
    awk -f "$here/member-access.awk" "$1"/VelorScan/*.h | sort -u
}

# Classes and structs the installed headers only declare (class DeviceOptionPrivate;).
declared_names() {
    cat "$1"/VelorScan/*.h | tr '\n' ' ' |
        grep -oE '(class|struct)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*;' |
        sed -E 's/[[:space:]]*;$//; s/.*[[:space:]]//' | sort -u
}

# check_symbols LIST INCLUDE_DIR: a symbol of the project belongs to a class, struct, enum or
# function the installed headers define, and every other project type it names (parameters,
# template arguments) is at least declared there; a symbol naming no project type belongs to the
# standard library or Qt (template instantiations, copies of inline functions in Debug builds).
check_symbols() {
    local list=$1 defined declared members only_declared bad=0 symbol core owner name ok member
    defined=$(public_names "$2")
    declared=$( (echo "$defined"; declared_names "$2") | sort -u)
    only_declared=$(comm -13 <(echo "$defined") <(echo "$declared"))
    members=$(member_access "$2")
    [ -n "$defined" ] || fail "no public names found under $2"
    while IFS= read -r symbol; do
        [ -n "$symbol" ] || continue
        case "$symbol" in
        __bss_start | _edata | _end | _init | _fini) continue ;;
        # Deliberately exported: SANE's backends bind to it (corelib/runtime/deferredcancel.cpp).
        pthread_setcanceltype) continue ;;
        __asan_* | __ubsan_* | __tsan_* | __sanitizer_*) continue ;;
        esac
        # A sanitizer's indicator of a global is judged as the global it names.
        core=$symbol
        if [[ "$symbol" == __odr_asan.* ]]; then
            core=$(c++filt "${symbol#__odr_asan.}")
        fi
        core=$(sed -E 's/^(vtable for |typeinfo for |typeinfo name for |VTT for |construction vtable for |non-virtual thunk to |virtual thunk to |guard variable for )+//' <<<"$core")
        # A function template instantiation starts with its return type; a conversion
        # operator ("X::operator QImage() const") names its type after the space instead.
        if ! grep -qE '::operator [A-Za-z_]' <<<"$core"; then
            core=$(sed -E 's/^([A-Za-z_][A-Za-z0-9_:]*[*&]* )+((std|__gnu_cxx|VelorScan)::|Q[A-Z])/\2/' <<<"$core")
        fi
        ok=1
        if grep -q 'VelorScan::' <<<"$core"; then
            # "VelorScan::(anonymous namespace)" yields an empty name, which is never public.
            while IFS= read -r name; do
                [ "$name" = operator ] || grep -qxF -- "$name" <<<"$declared" || ok=0
            done <<<"$(grep -oE 'VelorScan::[A-Za-z0-9_]*' <<<"$core" | sed 's/^VelorScan:://')"
            owner=$(grep -oE '^VelorScan::[A-Za-z0-9_]*' <<<"$core" | sed 's/^VelorScan:://' || true)
            # A namespace operator (VelorScan::operator==) is found through its arguments.
            if [ -n "$owner" ] && [ "$owner" != operator ]; then
                grep -qxF -- "$owner" <<<"$defined" || ok=0
            elif grep -q '^VelorScan::(' <<<"$core"; then
                ok=0
            elif [ -z "$owner" ] && ! grep -qE '^operator' <<<"$core" \
                && ! grep -qxF -- "${core%%::*}" <<<"$defined"; then
                # QVector<VelorScan::DeviceOption*>::~QVector(): a template of Qt or the
                # standard library instantiated for a public type.
                ok=0
            fi
        elif [[ "$core" =~ ^([A-Za-z_][A-Za-z0-9_]*)::([A-Za-z_~][A-Za-z0-9_]*) ]] \
            && grep -qxF -- "${BASH_REMATCH[1]}" <<<"$defined"; then
            # A public class of the global namespace (DocDetector); a nested class the headers
            # only declare (its private part) is not public.
            if grep -qxF -- "${BASH_REMATCH[2]}" <<<"$declared" && ! grep -qxF -- "${BASH_REMATCH[2]}" <<<"$defined"; then
                ok=0
            fi
        else
            # Template instantiations and copies of inline functions of the standard library
            # and Qt are no API: they change with the compiler that built the library.
            ok=0
        fi
        # A member the headers declare private is a helper, and a public constructor taking
        # a type the headers only declare (a private class) cannot be called by a user.
        if [ $ok = 1 ] && [[ "$core" =~ ^(VelorScan::)?([A-Za-z0-9_]+)::(~?[A-Za-z0-9_]+)\( ]]; then
            member="${BASH_REMATCH[2]}::${BASH_REMATCH[3]}"
            if grep -qxF -- "$member private" <<<"$members" && ! grep -qxF -- "$member public" <<<"$members" \
                && ! grep -qxF -- "$member protected" <<<"$members"; then
                ok=0
            elif [ "${BASH_REMATCH[2]}" = "${BASH_REMATCH[3]}" ] && grep -qxF -- "$member public" <<<"$members"; then
                while IFS= read -r name; do
                    [ -n "$name" ] && grep -qE "(^|[^A-Za-z0-9_])(VelorScan::)?$name([^A-Za-z0-9_]|$)" <<<"${core#*(}" && ok=0
                done <<<"$only_declared"
            fi
        fi
        [ $ok = 1 ] && continue
        echo "not public API: $symbol" >&2
        bad=1
    done <"$list"
    return $bad
}

command=$1
shift
case "$command" in
install)
    build=$1 prefix=$2
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix"
    ;;
consumer)
    mode=$1 prefix=$2 libdir=$3 work=$4 version=$5
    shift 5
    configure_consumer "$mode" "$prefix" "$libdir" "$work" "$version" "$@"
    cmake --build "$work" -j 2
    output=$(env -u LD_LIBRARY_PATH "$work/consumer")
    echo "$output"
    [ "$output" = "compiled $version running $version" ] ||
        fail "expected 'compiled $version running $version', got '$output'"
    # The program found the library of the prefix, not another one.
    found=$(env -u LD_LIBRARY_PATH ldd "$work/consumer" | sed -nE 's/^[[:space:]]*libvelor-scan-core\.so\.0 => ([^ ]+) .*/\1/p')
    [ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$prefix/$libdir/libvelor-scan-core.so.0")" ] ||
        fail "the consumer does not load the library of $prefix (found '$found')"
    ;;
refused-version)
    modes=$1 prefix=$2 libdir=$3 work=$4 version=$5 installed=$6
    shift 6
    for mode in ${modes//,/ }; do
        if configure_consumer $mode "$prefix" "$libdir" "$work-$mode" "$version" "$@" >"$work-$mode.log" 2>&1; then
            cat "$work-$mode.log"
            fail "$mode: a request for version $version was accepted"
        fi
        # Refused for its version: the package was found, and the message names what it has.
        grep -qF "$installed" "$work-$mode.log" || {
            cat "$work-$mode.log"
            fail "$mode: the refusal does not name the installed version $installed"
        }
        echo "$mode: version $version refused"
    done
    ;;
symbols)
    library=$1 include=$2
    list=$(mktemp)
    trap 'rm -f "$list"' EXIT
    # Global and weak symbols only: a local one can stand in the dynamic table without being
    # exported.
    nm -D --defined-only -C "$library" | awk '$2 ~ /^[A-Z]$/' | sed -E 's/^[0-9a-fA-F]* +[A-Za-z] +//' >"$list"
    [ -s "$list" ] || fail "no symbols read from $library"
    grep -q '^VelorScan::version()$' "$list" || fail "VelorScan::version() is not exported"
    check_symbols "$list" "$include"
    echo "$(wc -l <"$list") exported symbols, all public API"
    ;;
symbol-table)
    table=$1 include=$2
    list=$(mktemp) report=$(mktemp)
    trap 'rm -f "$list" "$report"' EXIT
    grep -v '^#' "$table" | cut -f2- >"$list"
    if check_symbols "$list" "$include" 2>"$report"; then
        fail "the check accepted a list with internal symbols"
    fi
    while IFS=$'\t' read -r verdict symbol; do
        case "$verdict" in
        public) grep -qxF "not public API: $symbol" "$report" && fail "public symbol refused: $symbol" ;;
        internal) grep -qxF "not public API: $symbol" "$report" || fail "internal symbol accepted: $symbol" ;;
        *) continue ;;
        esac
    done <"$table"
    echo "the check names exactly the internal symbols of $table"
    ;;
programs)
    prefix=$1 libdir=$2 version=$3 count=0
    for program in "$prefix"/bin/* "$prefix"/libexec/velor-scan/*; do
        [ -f "$program" ] && [ -x "$program" ] || continue
        count=$((count + 1))
        readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN' ||
            fail "$program has no run path relative to its folder"
        # The enumeration program links only libsane.
        readelf -d "$program" | grep -q 'NEEDED.*\[libvelor-scan-core\.so\.0\]' || continue
        found=$(env -u LD_LIBRARY_PATH ldd "$program" | sed -nE 's/^[[:space:]]*libvelor-scan-core\.so\.0 => ([^ ]+) .*/\1/p')
        [ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$prefix/$libdir/libvelor-scan-core.so.0")" ] ||
            fail "$program does not find the library of $prefix/$libdir (found '$found')"
    done
    [ $count -gt 0 ] || fail "no programs installed under $prefix"
    output=$(env -u LD_LIBRARY_PATH "$prefix/bin/velor-scan" --version)
    [ "$output" = "velor-scan $version" ] || fail "velor-scan --version printed '$output'"
    # Text recognition and barcode reading are modules the library loads from its own folder
    # when a page is read: neither the library nor the tool links their engines.
    for module in textengine barcodereader; do
        [ -f "$prefix/$libdir/velor-scan-core/$module.so" ] || fail "the module $module.so is not installed"
    done
    for file in "$prefix/$libdir/libvelor-scan-core.so.0" "$prefix/bin/velor-scan"; do
        if readelf -d "$file" | grep -E 'NEEDED.*\[lib(tesseract|lept|zbar|gomp)'; then
            fail "$file links an engine library"
        fi
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    { printf 'P5\n64 64\n255\n' && head -c 4096 /dev/zero | tr '\0' '\377'; } >"$work/white.pgm"
    env -u LD_LIBRARY_PATH "$prefix/bin/velor-scan" process --ocr eng --split-on barcode -o "$work/out.pdf" \
        "$work/white.pgm" || fail "velor-scan of $prefix does not read text and barcodes with the installed modules"
    ls "$work"/out*.pdf >/dev/null || fail "velor-scan of $prefix wrote no document"
    echo "$count programs run from $prefix"
    ;;
categories)
    file=$1
    shift
    [ -f "$file" ] || fail "$file is not installed"
    for category in "$@"; do
        grep -qE "^$category[[:space:]]" "$file" || fail "$file does not list $category"
    done
    # Every category is under the velor-scan.core prefix, so that the rule
    # velor-scan.core*.debug=true shows every library message.
    while read -r category _; do
        case "$category" in
        '#'* | '') ;;
        velor-scan.core | velor-scan.core.*) ;;
        *) fail "$file lists $category, which velor-scan.core* does not reach" ;;
        esac
    done <"$file"
    echo "$# categories listed"
    ;;
*)
    fail "unknown check $command"
    ;;
esac
