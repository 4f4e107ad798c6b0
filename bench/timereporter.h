// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_BENCH_TIMEREPORTER_H
#define VELORSCAN_BENCH_TIMEREPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

/// The console reporter that also keeps each benchmark's real time, in its unit, under the name it
/// was registered with ("white/RGB32"), for the ratios a benchmark prints after its runs. With
/// repetitions the median is kept, as it is reported after the single runs.
class TimeReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

#endif
