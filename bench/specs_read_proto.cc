// Reads the generated specs as a protobuf stream and as JSON text, in one
// run, so the rows compare directly:
//   build/bench_specs_read_proto [--benchmark_filter=...]
// Every body is built before its timed loop.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "../tools/specs_gen.h"
#include "specs/proto/proto_stream_reader.h"
#include "specs/proto/stream_writer.h"
#include "specs/specs_response.h"

namespace {

using tavrilo::specs::CursorBody;
using tavrilo::specs::ResponseData;
using tavrilo::specs::SpecsResponseFull;
namespace proto = tavrilo::specs::proto;

struct Bodies {
  std::string json;
  std::string stream;  // every entry, brotli
  std::string delta;   // CopyCurrent and nothing changed, brotli
  SpecsResponseFull model;
};

// The generated JSON carries no condition checksums, while the service gives
// every condition envelope one; without them no condition could be carried
// over from the specs in use. Each gets the decimal hash of its message.
void give_conditions_checksums(SpecsResponseFull& model) {
  tavrilo::specs::ConditionMap with_sums;
  for (const auto& [key, condition] : model.condition_map) {
    tavrilo::specs::Condition c = condition;
    const uint64_t h = std::hash<std::string>{}(proto::condition_message_bytes(c));
    c.checksum = tavrilo::InternedString::intern_str(std::to_string(h & 0xFFFFFFFFu));
    with_sums.put(key, std::move(c));
  }
  model.condition_map = std::move(with_sums);
}

const Bodies& bodies() {
  static Bodies b = [] {
    Bodies out;
    out.json = tavrilo::specs_gen::generate(tavrilo::specs_gen::Options{});
    auto parsed = SpecsResponseFull::deserialize_json_text(out.json);
    if (!parsed.ok()) {
      std::fprintf(stderr, "generated specs do not read: %s\n", parsed.error().to_string().c_str());
      std::abort();
    }
    out.model = std::move(parsed.value());
    give_conditions_checksums(out.model);
    out.stream = proto::brotli_compress(proto::full_stream_plain(out.model));
    out.delta = proto::brotli_compress(proto::delta_stream_plain(out.model, out.model));
    return out;
  }();
  return b;
}

void BM_ReadSpecsJson(benchmark::State& state) {
  const Bodies& b = bodies();
  for (auto _ : state) {
    state.PauseTiming();
    ResponseData data = ResponseData::from_cursor(b.json);
    state.ResumeTiming();
    auto r = SpecsResponseFull::deserialize_json_reader(data);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    { auto drop = std::move(r); }  // freeing is not part of the read
    state.ResumeTiming();
  }
  state.counters["body_MB"] = double(b.json.size()) / 1e6;
}
BENCHMARK(BM_ReadSpecsJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// `onto_current` reads the stream while the same specs are in use, so
// unchanged entries are shared by checksum; otherwise from nothing.
void read_stream(benchmark::State& state, const std::string& stream, bool onto_current) {
  const Bodies& b = bodies();
  const SpecsResponseFull none;
  const SpecsResponseFull& current = onto_current ? b.model : none;
  for (auto _ : state) {
    state.PauseTiming();
    CursorBody body(stream);
    SpecsResponseFull next = SpecsResponseFull::blank();
    state.ResumeTiming();
    auto r = proto::ProtoStreamReader::read_specs_response({}, current, next, body);
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(next);
    state.PauseTiming();
    { SpecsResponseFull drop = std::move(next); }  // freeing is not part of the read
    state.ResumeTiming();
  }
  state.counters["body_MB"] = double(stream.size()) / 1e6;
}

void BM_ReadSpecsProtobuf(benchmark::State& state) { read_stream(state, bodies().stream, false); }
void BM_ReadSpecsProtobufOntoCurrent(benchmark::State& state) { read_stream(state, bodies().stream, true); }
// The update a delta with no changed entry costs: carrying the current specs over.
void BM_ReadSpecsProtobufEmptyDelta(benchmark::State& state) { read_stream(state, bodies().delta, true); }
BENCHMARK(BM_ReadSpecsProtobuf)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadSpecsProtobufOntoCurrent)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadSpecsProtobufEmptyDelta)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Heap held by one model read from each form, each in a fresh child so that
// nothing is interned yet.
void report_model_memory() {
  const Bodies& b = bodies();
  auto heap = [] {
    struct mallinfo2 mi = mallinfo2();
    return double(mi.uordblks + mi.hblkhd) / 1e6;
  };
  for (bool stream : {false, true}) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      const double before = heap();
      SpecsResponseFull next = SpecsResponseFull::blank();
      if (stream) {
        CursorBody body(b.stream);
        if (!proto::ProtoStreamReader::read_specs_response({}, SpecsResponseFull{}, next, body).ok()) std::_Exit(1);
      } else {
        ResponseData data = ResponseData::from_cursor(b.json);
        auto r = SpecsResponseFull::deserialize_json_reader(data);
        if (!r.ok()) std::_Exit(1);
        next = std::move(r.value());
      }
      std::printf("model memory, %s: %.2f MB\n", stream ? "protobuf stream" : "JSON text", heap() - before);
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_model_memory();
  return 0;
}
