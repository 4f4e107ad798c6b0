#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What a start of the command-line tool costs, beside SANE's scanimage in the same run:
# `velor-scan --version` against `scanimage --version`, and `velor-scan devices` from a fresh
# device list cache against `scanimage -L` (SANE's test backend, the test suite's configuration).
# Each program is started RUNS times, the runs of the programs interleaved; the table has the
# median wall time, the median peak memory (RSS) and the ratios. A second build's tool
# (OTHER_BUILD, e.g. one of the commit before a change) is measured in the same run when given,
# and an empty program linked against the tool's libraries shows what loading them costs alone.
# Usage:
#   bench/startup.sh [BUILD_DIR] [RUNS] [OTHER_BUILD]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-60}
other=${3:+$(realpath "$3")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export SANE_CONFIG_DIR="$build/tests/sane-config"
export XDG_CACHE_HOME="$work/cache"
export LD_LIBRARY_PATH="$build/tests/sane-backends"
# scanimage meets a reader-thread deadlock of the test backend without the deferred cancel.
peer_preload="$build/tests/preload/libvelor-deferred-cancel.so"
"$build/bin/velor-scan" devices --refresh >/dev/null

# The floor of any program that loads what the tool loads: an empty main() linked against the
# libraries the tool and the core library name (Qt's GUI library among them, for QImage).
needed=$(readelf -d "$build/bin/velor-scan" "$build/lib/libvelor-scan-core.so.0" |
    sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | grep -v '^libvelor-scan-core' | sort -u)
libraries=()
for library in $needed; do
    libraries+=("$(ldconfig -p | awk -v name="$library" '!found && $1 == name { print $NF; found = 1 }')")
done
echo 'int main() { return 0; }' | c++ -x c++ - -x none -o "$work/empty" -Wl,--no-as-needed "${libraries[@]}"

python3 - "$runs" "$build" "$peer_preload" "$other" "$work/empty" <<'EOF'
import os, re, statistics, subprocess, sys, time

runs, build, peer_preload, other, empty = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
tool = build + "/bin/velor-scan"
jobs = [
    ("scanimage --version", ["scanimage", "--version"], {"LD_PRELOAD": peer_preload}),
    ("velor-scan --version", [tool, "--version"], {}),
    ("empty, velor-scan's libraries", [empty], {}),
    ("scanimage -L", ["scanimage", "-L"], {"LD_PRELOAD": peer_preload}),
    ("velor-scan devices", [tool, "devices"], {}),
]
if other:
    # The other build's tool with its own library, found before the run path's.
    env = {"LD_LIBRARY_PATH": other + "/lib:" + os.environ.get("LD_LIBRARY_PATH", "")}
    jobs.insert(2, ("other velor-scan --version", [other + "/bin/velor-scan", "--version"], env))
    jobs.append(("other velor-scan devices", [other + "/bin/velor-scan", "devices"], env))

def run(argv, extra):
    result = subprocess.run(argv, env=dict(os.environ, **extra), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("failed: %s: %s" % (" ".join(argv), result.stderr.decode()))
    return result

# The wall time of a start; the peak memory is taken by GNU time in a start of its own: the
# kernel counts a child's peak from before its exec, when it is still a copy of this interpreter.
def start(argv, extra):
    begin = time.perf_counter()
    run(argv, extra)
    elapsed = time.perf_counter() - begin
    report = run(["/usr/bin/time", "-f", "peak %M"] + argv, extra).stderr.decode()
    return elapsed, int(re.findall(r"^peak (\d+)$", report, re.M)[-1]) / 1024.0

times = {name: [] for name, _, _ in jobs}
memory = {name: [] for name, _, _ in jobs}
for name, argv, extra in jobs:  # one start each first: files into the page cache
    start(argv, extra)
for _ in range(runs):
    for name, argv, extra in jobs:
        elapsed, peak = start(argv, extra)
        times[name].append(elapsed)
        memory[name].append(peak)

load = open("/proc/loadavg").read().split()[:3]
print("starts of %d runs each, medians (load average %s)" % (runs, " ".join(load)))
print("%-30s %10s %12s" % ("program", "ms", "peak MiB"))
median = {}
for name, _, _ in jobs:
    median[name] = (statistics.median(times[name]) * 1000, statistics.median(memory[name]))
    print("%-30s %10.2f %12.1f" % ((name,) + median[name]))
print()

def ratio(a, b, aim=None):
    t = median[a][0] / median[b][0]
    m = median[a][1] / median[b][1]
    goal = "" if aim is None else " (aim <= %.1fx: %s)" % (aim, "yes" if t <= aim else "NO")
    print("%s / %s: time %.2fx%s, memory %.2fx" % (a, b, t, goal, m))

ratio("velor-scan --version", "scanimage --version", 1.5)
ratio("velor-scan devices", "scanimage -L", 1.0)
ratio("empty, velor-scan's libraries", "scanimage --version")
ratio("velor-scan --version", "empty, velor-scan's libraries")
if other:
    ratio("velor-scan --version", "other velor-scan --version")
    ratio("velor-scan devices", "other velor-scan devices")
EOF
