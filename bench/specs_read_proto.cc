// Reads the generated specs as a protobuf stream and as JSON text, in one
// run, so the rows compare directly:
//   build/bench_specs_read_proto [--benchmark_filter=...]
// Every body is built before its timed loop.
#include <benchmark/benchmark.h>

#include <cstdio>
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

}  // namespace

BENCHMARK_MAIN();
