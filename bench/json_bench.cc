/*
 * Times reading JSON into records, from text and from a parsed tree, and writing a tree or a
 * single double back to text. The record and tree benchmarks share one generated input of 1,000
 * objects, built before their timed loops. The text reader therefore pays for parsing and filling
 * records, while the tree reader pays only for filling them.
 */
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace tavrilo::json {
namespace {

struct Item {
  std::string name;
  uint64_t count = 0;
  std::optional<bool> flag;
  std::vector<std::string> tags;
  static constexpr std::string_view kJsonName = "Item";
  // Ties each JSON key to the member that receives it; a key left out of this tuple has no member
  // to go to.
  static constexpr auto json_fields() {
    return std::tuple{field("name", &Item::name), field("count", &Item::count),
                      field("flag", &Item::flag), field("tags", &Item::tags)};
  }
};

// For i = 3 the object has name "item-3", count 3000, flag false, tags "a" and "b", and unknown
// holding x = 1.5.
std::string make_items(int n) {
  std::string out;
  JsonWriter w(&out);
  w.begin_array();
  for (int i = 0; i < n; ++i) {
    w.begin_object();
    w.key("name");
    w.string("item-" + std::to_string(i));
    w.key("count");
    w.uint(static_cast<uint64_t>(i) * 1000);
    w.key("flag");
    w.boolean(i % 2 == 0);
    w.key("tags");
    w.begin_array();
    w.string("a");
    w.string("b");
    w.end_array();
    // Item lists no such key, so the readers must also get past a nested object that fills no
    // member.
    w.key("unknown");
    w.begin_object();
    w.key("x");
    w.number(1.5);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  return out;
}

void BM_ReadRecordsFromText(benchmark::State& state) {
  const std::string text = make_items(1000);
  for (auto _ : state) {
    std::vector<Item> items;
    JsonStatus st = read_json_text(text, items);
    if (!st.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecordsFromText);

void BM_ReadRecordsFromTree(benchmark::State& state) {
  JsonTree tree;
  if (!parse_json_tree(make_items(1000), &tree).ok()) state.SkipWithError("parse");
  for (auto _ : state) {
    std::vector<Item> items;
    JsonStatus st = read_json_tree(tree, items);
    if (!st.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ReadRecordsFromTree);

void BM_WriteTree(benchmark::State& state) {
  JsonTree tree;
  const std::string text = make_items(1000);
  if (!parse_json_tree(text, &tree).ok()) state.SkipWithError("parse");
  for (auto _ : state) {
    std::string out = to_json_text(tree);
    benchmark::DoNotOptimize(out);
  }
  // Throughput is counted on the length of the source text, not on the text written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteTree);

void BM_WriteDouble(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    std::string out;
    append_json_double(v, &out);
    // The value moves on each time, 0.1, 1.35, 2.6, so the loop does not format one fixed number
    // over and over.
    v += 1.25;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteDouble);

}  // namespace
}  // namespace tavrilo::json

BENCHMARK_MAIN();
