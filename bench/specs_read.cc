// Reads a generated ~10 MB specs response from text into the model, and
// compares in the same run with V8's bare JSON.parse of the same file.
//   build/bench_specs_read [--benchmark_filter=...]
// TAVRILO_SPECS_FILE=path reads that file instead of a generated one.
// TAVRILO_SPECS_READ_WARM=N only reads N times, each while the previous model
// is held (as the comparison does), for profilers.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/specs_gen.h"
#include "specs/specs_response.h"

namespace {

using tavrilo::specs::ResponseData;
using tavrilo::specs::SpecsResponseFull;

struct Input {
  std::string path;
  std::string text;
};

const Input& input() {
  static Input in = [] {
    Input i;
    if (const char* p = std::getenv("TAVRILO_SPECS_FILE")) {
      i.path = p;
      std::ifstream f(p, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      i.text = ss.str();
    } else {
      i.text = tavrilo::specs_gen::generate(tavrilo::specs_gen::Options{});
      i.path = "/tmp/tavrilo_bench_specs.json";
      std::ofstream(i.path, std::ios::binary) << i.text;
    }
    return i;
  }();
  return in;
}

size_t count_specs(const SpecsResponseFull& r) {
  return r.feature_gates.size() + r.dynamic_configs.size() + r.layer_configs.size();
}

void BM_ReadSpecsResponse(benchmark::State& state) {
  const std::string& text = input().text;
  size_t specs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResponseData data = ResponseData::from_cursor(text);
    state.ResumeTiming();
    auto r = SpecsResponseFull::deserialize_json_reader(data);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    specs = count_specs(r.value());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["specs"] = double(specs);
}
BENCHMARK(BM_ReadSpecsResponse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double process_cpu_ms() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our read and V8's JSON.parse, median of N runs each, in one process run.
void compare_with_v8() {
  const Input& in = input();
  const double mb = double(in.text.size()) / 1e6;
  constexpr int kRuns = 15;
  // Warm: the previous model stays alive while the next is read, as the
  // spec store holds its current values during an update.
  std::vector<double> ours;
  std::vector<double> cpu;  // of every thread of the process, during the read
  std::optional<SpecsResponseFull> previous;
  for (int i = 0; i < kRuns; ++i) {
    ResponseData data = ResponseData::from_cursor(in.text);
    const double c0 = process_cpu_ms();
    auto t0 = std::chrono::steady_clock::now();
    auto r = SpecsResponseFull::deserialize_json_reader(data);
    auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(process_cpu_ms() - c0);
    if (!r.ok()) {
      std::fprintf(stderr, "read failed: %s\n", r.error().to_string().c_str());
      return;
    }
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    previous = std::move(r.value());
  }
  previous.reset();
  std::string cmd =
      "node -e 'const s=require(\"fs\").readFileSync(process.argv[1],\"utf8\");const t=[];"
      "for(let i=0;i<" + std::to_string(kRuns) + ";i++){const a=process.hrtime.bigint();JSON.parse(s);"
      "t.push(Number(process.hrtime.bigint()-a)/1e6)}t.sort((a,b)=>a-b);console.log(t[t.length>>1])' " + in.path;
  double v8 = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &v8) != 1) v8 = -1;
    pclose(p);
  }
  const double our_ms = median(ours);
  std::printf("\nfile: %s, %.2f MB\n", in.path.c_str(), mb);
  std::printf("ours  (text -> model):  %8.2f ms  %8.1f MB/s  (median of %d)\n", our_ms, mb / (our_ms / 1e3), kRuns);
  std::printf("ours, CPU of all threads: %6.2f ms per read (median)\n", median(cpu));
  if (v8 > 0) {
    std::printf("V8    (JSON.parse only): %8.2f ms  %8.1f MB/s  (median of %d)\n", v8, mb / (v8 / 1e3), kRuns);
    std::printf("ratio ours/V8 throughput: %.2fx\n", v8 / our_ms);
  } else {
    std::printf("V8: node not available\n");
  }

  // Memory of one model held (heap bytes in use, intern stores included),
  // against the file size. Measured in a fresh child so that nothing is
  // interned yet.
  std::fflush(stdout);
  if (pid_t pid = fork(); pid == 0) {
    ResponseData data = ResponseData::from_cursor(in.text);
    auto heap = [] {
      struct mallinfo2 mi = mallinfo2();
      return double(mi.uordblks + mi.hblkhd) / 1e6;
    };
    double before = heap();
    auto r = SpecsResponseFull::deserialize_json_reader(data);
    data = ResponseData::from_cursor("");
    double held = heap() - before + double(in.text.size()) / 1e6;  // the body copy is gone again
    std::printf("model memory: %.2f MB for a %.2f MB file (%.2fx), %zu specs, %zu conditions\n", held, mb, held / mb,
                r.ok() ? count_specs(r.value()) : 0, r.ok() ? r.value().condition_map.size() : 0);
    std::fflush(stdout);
    std::_Exit(0);
  } else if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TAVRILO_SPECS_READ_ONCE")) {  // one cold read, for profilers
    ResponseData data = ResponseData::from_cursor(input().text);
    auto t0 = std::chrono::steady_clock::now();
    auto r = SpecsResponseFull::deserialize_json_reader(data);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("cold read: %.2f ms (%s)\n", std::chrono::duration<double, std::milli>(t1 - t0).count(),
                r.ok() ? "ok" : r.error().to_string().c_str());
    std::fflush(stdout);
    std::_Exit(0);  // leave the model to the OS
  }
  if (const char* n = std::getenv("TAVRILO_SPECS_READ_WARM")) {  // N warm reads, for profilers
    std::optional<SpecsResponseFull> previous;
    for (int i = 0, runs = std::atoi(n); i < runs; ++i) {
      ResponseData data = ResponseData::from_cursor(input().text);
      auto r = SpecsResponseFull::deserialize_json_reader(data);
      if (!r.ok()) return 1;
      previous = std::move(r.value());
    }
    std::_Exit(0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  input();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_with_v8();
  return 0;
}
