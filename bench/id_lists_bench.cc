// ID lists of 1,000,000 hashed IDs: bytes held per ID, the first sync (manifest, download of
// the whole file through the adapter, apply into the spec store), and a membership test.
//
//   build/bench_id_lists_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "eval/id_lists.h"
#include "eval/spec_store.h"
#include "net/network_types.h"
#include "runtime/runtime.h"
#include "sync/http_id_lists_adapter.h"

namespace {

using namespace tavrilo;

// Sets the length of the generated file and is also the divisor for bytes_per_id, so the two stay
// in step when it changes.
constexpr size_t kIds = 1000000;

// Builds the text on the first call and returns the same string afterwards. Each ID takes one
// line: a plus sign, the hash of "user-0", "user-1" and so on, then a newline.
const std::string& list_file() {
  static const std::string text = [] {
    std::string t;
    // Ten bytes a line leave eight for the hash once the plus sign and newline are counted,
    // 10,000,000 bytes in all.
    t.reserve(kIds * 10);
    for (size_t i = 0; i < kIds; ++i) {
      t += '+';
      t += eval::id_list_hash_id("user-" + std::to_string(i));
      t += '\n';
    }
    return t;
  }();
  return text;
}

net::Response body(std::string text) {
  net::Response r;
  r.status_code = 200;
  r.data = specs::ResponseData::new_reader(std::move(text), {});
  return r;
}

// Serves one manifest and its file from memory, so the figure is the client's own work.
class MemoryProvider final : public net::NetworkProvider {
 public:
  // Only the exact manifest URL gets the manifest; a request for another URL gets the whole list
  // file. The size in the manifest comes from the same string that is served, so the two agree.
  asio::awaitable<net::Response> send(net::HttpMethod, const net::RequestArgs& request) override {
    if (request.url == "https://lists.example/manifest") {
      co_return body(R"({"big":{"name":"big","url":"https://lists.example/big","fileID":"f","size":)" +
                     std::to_string(list_file().size()) + R"(,"creationTime":1}})");
    }
    co_return body(list_file());
  }
  void warm(const net::RequestArgs&) override {}
};

void BM_ApplyMillionIds(benchmark::State& state) {
  const std::string& text = list_file();
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh list each time makes every iteration apply all the IDs to an empty list rather than
    // repeat an update on a filled one.
    specs::IdList list = specs::IdList::make({"big", "u", "f", text.size(), 1});
    list.apply_update({list.metadata, text, uint64_t{0}});
    bytes = list.ids.memory_bytes();
    benchmark::DoNotOptimize(list);
  }
  // The value left by the last iteration is used, since each one overwrites bytes.
  state.counters["bytes_per_id"] = static_cast<double>(bytes) / kIds;
}
BENCHMARK(BM_ApplyMillionIds)->Unit(benchmark::kMillisecond);

void BM_FirstSyncMillionIds(benchmark::State& state) {
  (void)list_file();
  auto provider = std::make_shared<MemoryProvider>();
  TavriloOptions options;
  options.id_lists_url = "https://lists.example/manifest";
  for (auto _ : state) {
    // Store and adapter are new in every iteration, which keeps each pass a first sync; only the
    // provider is shared. Their construction is timed too.
    auto store = std::make_shared<eval::SpecStore>("k", "p", eval::SpecStoreServices{});
    auto adapter = std::make_shared<sync::TavriloHttpIdListsAdapter>("secret-bench", &options, provider);
    Result<void> r =
        block_on(adapter->start(TavriloRuntime::create(), std::make_shared<sync::SpecStoreIdListsListener>(store)));
    // The stored size is compared with the file's length as well, so a start that returns ok
    // without the full list recorded does not count as a sync.
    if (!r.ok() || store->get_current_id_list_metadata().at("big").size != list_file().size()) {
      state.SkipWithError("first sync failed");
      break;
    }
  }
}
// Wall time also counts the time this thread spends waiting in block_on, which its CPU time would
// leave out.
BENCHMARK(BM_FirstSyncMillionIds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContainsInMillionIds(benchmark::State& state) {
  auto list = std::make_shared<specs::IdList>(specs::IdList::make({"big", "u", "f", 0, 1}));
  list->apply_update({list->metadata, list_file(), uint64_t{0}});
  const eval::IdLists lists({{"big", list}});
  // 4242 is below kIds, so this ID is in the file, while "nobody" is not one of the generated
  // names. Both are hashed here to keep hashing out of the timed loop.
  const std::string hit = eval::id_list_hash_id("user-4242");
  const std::string miss = eval::id_list_hash_id("nobody");
  bool flip = false;
  for (auto _ : state) {
    // flip turns true before its first use, so lookups go hit, miss, hit, and the figure is the
    // mean of the two cases.
    benchmark::DoNotOptimize(lists.contains("big", (flip = !flip) ? hit : miss));
  }
}
BENCHMARK(BM_ContainsInMillionIds);

}  // namespace

BENCHMARK_MAIN();
