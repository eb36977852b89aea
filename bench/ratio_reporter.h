// RatioReporter: Google Benchmark's console output, plus each benchmark's
// time per iteration kept by name, so that a program can print the ratio of
// our routine to its reference measured in the same run. With repetitions
// the median is the figure kept.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    // Time per iteration by benchmark name, in the benchmark's own unit.
    std::map<std::string, double> times;
};
