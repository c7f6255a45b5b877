#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

// Shared by the benchmarks: a monotonic clock in seconds, the median of repeated runs, and runs of
// two operations in pairs.
inline double Seconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline const char* BuildName() { return sizeof(void*) == 8 ? "x64" : "x86"; }

// Two operations measured in pairs. Under Wine a run's cost drifts by a factor of two from one
// run to the next, so a ratio of two medians taken apart is noise; the two runs of one pair meet
// much the same machine, and the ratio is taken within each pair.
struct PairedRuns {
  int pairs = 0;
  double firstMedian = 0;   // seconds
  double secondMedian = 0;  // seconds
  double ratio = 0;         // second / first: the median of the per-pair ratios
  double ratioLow = 0;      // their first quartile
  double ratioHigh = 0;     // their third quartile
};

// Runs `first` and `second` once each per pair, the one that goes first alternating from pair to
// pair, after one pair that is not counted: `pairs` pairs, or fewer (never below 5) once
// `budgetSeconds` have passed.
template <typename First, typename Second>
PairedRuns RunPaired(int pairs, double budgetSeconds, First first, Second second) {
  auto timed = [](auto& operation) {
    double start = Seconds();
    operation();
    return Seconds() - start;
  };
  first();
  second();
  std::vector<double> firsts, seconds, ratios;
  double started = Seconds();
  for (int pair = 0; pair < pairs; ++pair) {
    if (pair >= 5 && Seconds() - started > budgetSeconds) break;
    double a = 0, b = 0;
    if (pair % 2 == 0) {
      a = timed(first);
      b = timed(second);
    } else {
      b = timed(second);
      a = timed(first);
    }
    firsts.push_back(a);
    seconds.push_back(b);
    ratios.push_back(b / a);
  }
  PairedRuns runs;
  runs.pairs = static_cast<int>(ratios.size());
  runs.firstMedian = Median(firsts);
  runs.secondMedian = Median(seconds);
  std::sort(ratios.begin(), ratios.end());
  runs.ratio = ratios[ratios.size() / 2];
  runs.ratioLow = ratios[ratios.size() / 4];
  runs.ratioHigh = ratios[ratios.size() * 3 / 4];
  return runs;
}
