// SPDX-License-Identifier: LGPL-2.1-or-later
// How soon the scanners are known: a DeviceList from a fresh cache, a DeviceList that has to
// enumerate, and `velor-scan devices` from a fresh cache, each beside SANE's own `scanimage -L`
// in the same run, on SANE's test backend.
#include <VelorScan/devicelist.h>

#include "discovery/deviceliststorage_p.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "timereporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using VelorScan::DeviceList;

namespace {

// The readiness check comes first, since a list that is already ready may have nothing more to
// signal. Otherwise a local event loop runs until ready arrives or 60 seconds pass.
bool waitUntilReady(DeviceList* list)
{
    if (list->isReady())
        return true;
    QEventLoop loop;
    QObject::connect(list, &DeviceList::ready, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop ends the same way for the signal and for the timeout, so the list itself is asked
    // which one it was.
    return list->isReady();
}

// Fills the cache by way of a list that is thrown away on return; what the callers use is what it
// left in the cache. An enumeration without devices counts as a failure.
bool makeCacheFresh()
{
    DeviceList list;
    list.reload(true);
    return waitUntilReady(&list) && list.status() == 0 && !list.devices().isEmpty();
}

// A program that cannot be started, runs longer than 60 seconds, crashes or returns a non-zero
// code gives false. The exit status is tested before the exit code, which means nothing after a
// crash.
bool runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

void deviceListFromFreshCache(benchmark::State& state)
{
    if (!makeCacheFresh()) {
        state.SkipWithError("the test backend's devices were not enumerated");
        return;
    }
    for (auto _ : state) {
        DeviceList list;
        // No event loop has run yet, so a list that still has to enumerate stops the benchmark
        // here instead of being timed as a cache hit.
        if (!list.isReady()) {
            state.SkipWithError("a fresh cache did not make the list ready at once");
            return;
        }
        benchmark::DoNotOptimize(list.devices());
    }
}

void deviceListEnumerating(benchmark::State& state)
{
    const QString cache = VelorScan::defaultDeviceListStorageFileName();
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass may have left a cache, so it is removed before each list is built,
        // with the clock stopped. A file that does not exist is no problem.
        QFile::remove(cache);
        state.ResumeTiming();
        DeviceList list;
        if (!waitUntilReady(&list) || list.devices().isEmpty()) {
            state.SkipWithError("the enumeration found no device");
            return;
        }
    }
}

void velorScanDevices(benchmark::State& state)
{
    if (!makeCacheFresh()) {
        state.SkipWithError("the test backend's devices were not enumerated");
        return;
    }
    // The child inherits XDG_CACHE_HOME from main and so looks in the cache just filled. The time
    // includes starting and ending the process, as it does for scanimage.
    for (auto _ : state) {
        if (!runProgram(QStringLiteral(VELOR_SCAN_PROGRAM), { QStringLiteral("devices") })) {
            state.SkipWithError("velor-scan devices failed");
            return;
        }
    }
}

void scanimageList(benchmark::State& state)
{
    const QString scanimage = QStandardPaths::findExecutable(QStringLiteral("scanimage"));
    if (scanimage.isEmpty()) {
        state.SkipWithError("scanimage (sane-utils) is not installed");
        return;
    }
    for (auto _ : state) {
        if (!runProgram(scanimage, { QStringLiteral("-L") })) {
            state.SkipWithError("scanimage -L failed");
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The test backend's configuration of this build, and a cache of the benchmark's own.
    QTemporaryDir cacheHome;
    if (qEnvironmentVariableIsEmpty("SANE_CONFIG_DIR"))
        qputenv("SANE_CONFIG_DIR", VELOR_SANE_CONFIG_DIR);
    // This has to precede the first DeviceList and the first child process. It also keeps
    // deviceListEnumerating from deleting the user's own cache.
    qputenv("XDG_CACHE_HOME", cacheHome.path().toLocal8Bit());
    QCoreApplication app(argc, argv);

    benchmark::RegisterBenchmark("devicelist/fresh-cache", deviceListFromFreshCache)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("devicelist/enumerating", deviceListEnumerating)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("velor-scan-devices/fresh-cache", velorScanDevices)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("scanimage-L", scanimageList)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double>& milliseconds = reporter.times;

    // Without a time for scanimage, because it was skipped or filtered out, there is nothing to
    // divide by and no table is printed.
    const auto baseline = milliseconds.find("scanimage-L");
    if (baseline == milliseconds.end() || baseline->second <= 0)
        return 0;
    std::printf("\nbaseline: scanimage -L %.3f ms (SANE test backend, 2 devices)\n", baseline->second);
    std::printf("%-32s %12s %22s\n", "", "ms", "scanimage -L / this");
    for (const char* name :
        { "devicelist/fresh-cache", "devicelist/enumerating", "velor-scan-devices/fresh-cache" }) {
        const auto it = milliseconds.find(name);
        // Benchmarks without a time get no row. With a baseline of 200 ms, a time of 4 ms prints
        // as 50.0x.
        if (it != milliseconds.end() && it->second > 0)
            std::printf("%-32s %12.3f %21.1fx\n", name, it->second, baseline->second / it->second);
    }
    return 0;
}
