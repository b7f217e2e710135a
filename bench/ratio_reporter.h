// A console reporter that also keeps each benchmark's real time per iteration, so that a program
// can print ratios between benchmarks measured in the same run: the median when the runs are
// repeated, else the single run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> single, median;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                single[run.run_name.str()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // In the unit the benchmark reports in; 0 when it did not run.
    double time(const std::string& name) const {
        if (auto m = median.find(name); m != median.end()) return m->second;
        if (auto s = single.find(name); s != single.end()) return s->second;
        return 0.0;
    }
};
