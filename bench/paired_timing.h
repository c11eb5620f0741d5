// Times a subject against a reference under the same machine load: every iteration runs the
// reference and then the subject, each timed on its own, and the benchmark reports both mean
// times and their ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace quorel::bench {

template <class Work>
double SecondsOf(Work& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counters: reference_ms, subject_ms and time_ratio (subject / reference).
template <class Reference, class Subject>
void TimeAgainst(benchmark::State& state, Reference reference, Subject subject) {
  double reference_seconds = 0;
  double subject_seconds = 0;
  for (auto _ : state) {
    reference_seconds += SecondsOf(reference);
    subject_seconds += SecondsOf(subject);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["reference_ms"] = reference_seconds / iterations * 1e3;
  state.counters["subject_ms"] = subject_seconds / iterations * 1e3;
  state.counters["time_ratio"] = subject_seconds / reference_seconds;
}

}  // namespace quorel::bench
