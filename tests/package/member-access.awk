# SPDX-License-Identifier: LGPL-2.1-or-later
# Prints "Class::member access" for the member functions and constructors declared in class
# bodies of C++ headers (a rough reader: one declaration per line, as the headers are written).
{
    line = $0
    sub(/\/\/.*/, "", line)
    if (match(line, /^[[:space:]]*(class|struct)[[:space:]]+(VELORSCANCORE_EXPORT[[:space:]]+)?[A-Za-z_][A-Za-z0-9_]*[^;]*$/)) {
        name = line
        sub(/^[[:space:]]*(class|struct)[[:space:]]+(VELORSCANCORE_EXPORT[[:space:]]+)?/, "", name)
        sub(/[^A-Za-z0-9_].*/, "", name)
        pending = name; pendingaccess = (line ~ /^[[:space:]]*struct/) ? "public" : "private"
    }
    n = split(line, chars, "")
    for (i = 1; i <= n; i++) {
        c = chars[i]
        if (c == "{") {
            depth++
            if (pending != "") { nclass++; cls[nclass] = pending; cdepth[nclass] = depth; access[nclass] = pendingaccess; pending = "" }
        } else if (c == "}") {
            if (nclass > 0 && cdepth[nclass] == depth) nclass--
            depth--
        }
    }
    if (nclass == 0) next
    if (depth != cdepth[nclass]) next
    if (match(line, /^[[:space:]]*(public|protected|private)([[:space:]]+Q_SLOTS)?[[:space:]]*:/)) {
        a = line; sub(/^[[:space:]]*/, "", a); sub(/[[:space:]:].*/, "", a); access[nclass] = a; next
    }
    if (line ~ /Q_SIGNALS[[:space:]]*:/) { access[nclass] = "public"; next }
    if (line ~ /= *delete/) next
    if (match(line, /[~A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(/) && line !~ /^[[:space:]]*(friend|Q_|#|\*|\/)/ && line !~ /operator/) {
        m = substr(line, RSTART, RLENGTH); sub(/[[:space:]]*\($/, "", m)
        print cls[nclass] "::" m " " access[nclass]
    }
}
