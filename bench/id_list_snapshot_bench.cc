// ID-list snapshots of one 1,000,000-ID list: publishing it to a data store (rendering, the
// self-check and the writes; bytes written per publication) and a second process's start-up
// from it (reads, strict parse, delivery to the spec store).
//
//   build/bench_id_list_snapshot_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "eval/id_lists.h"
#include "eval/spec_store.h"
#include "runtime/runtime.h"
#include "sync/data_store_id_lists_adapter.h"
#include "sync/id_lists_data_store_writer.h"

namespace {

using namespace tavrilo;

// Used both to build the list and to check that a start-up restored all of it.
constexpr size_t kIds = 1000000;
const std::string kSdkKey = "secret-bench-snapshot";

// Keeps values in memory and counts what is written, so the figures are the client's own work.
class MemoryStore final : public DataStoreTrait {
 public:
  // Guards values and bytes_written inside get() and set(). The publishing benchmark touches
  // bytes_written without it, but only while no write is in progress.
  std::mutex mu;
  std::map<std::string, std::string> values;
  uint64_t bytes_written = 0;

  asio::awaitable<Result<void>> initialize() override { co_return Result<void>{}; }
  asio::awaitable<Result<void>> shutdown() override { co_return Result<void>{}; }
  asio::awaitable<Result<DataStoreResponse>> get(std::string key) override {
    std::lock_guard lk(mu);
    auto it = values.find(key);
    // A missing key is an ordinary answer, an empty response, and not an error.
    if (it == values.end()) co_return DataStoreResponse{};
    co_return DataStoreResponse{it->second, 1};
  }
  asio::awaitable<Result<void>> set(std::string key, std::string value, std::optional<uint64_t>) override {
    std::lock_guard lk(mu);
    // Has to come before the next line, which moves key and value away; their sizes could not be
    // relied on afterwards.
    bytes_written += key.size() + value.size();
    values[std::move(key)] = std::move(value);
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> set_bytes(std::string, std::string, std::optional<uint64_t>) override {
    co_return TavriloErr::BytesNotImplemented();
  }
  asio::awaitable<Result<DataStoreBytesResponse>> get_bytes(std::string) override {
    co_return TavriloErr::BytesNotImplemented();
  }
  asio::awaitable<bool> support_polling_updates_for(RequestPath) override { co_return false; }
  // Claims support for ID-list snapshots alone; every other kind of data gets false.
  asio::awaitable<bool> supports_feature(DataStoreKind kind) override {
    co_return kind == DataStoreKind::IdListSnapshot;
  }
  asio::awaitable<std::optional<bool>> support_polling_updates_for_kind(DataStoreKind) override {
    co_return std::nullopt;
  }
};

// What an HTTP sync of one 1,000,000-ID file leaves applied, and its manifest.
struct Applied {
  eval::IdListSnapshot lists;
  std::unordered_map<std::string, specs::IdListMetadata> manifest;
};

// Built on the first call and then shared by both benchmarks. Both call it before their timed
// loop, so hashing a million IDs is not part of the figures.
const Applied& applied() {
  static const Applied a = [] {
    std::string file;
    // Ten bytes a line: the plus sign, the newline and eight for the hashed ID. This avoids
    // repeated regrowth while a file of about 10 MB is put together.
    file.reserve(kIds * 10);
    for (size_t i = 0; i < kIds; ++i) file.append("+").append(eval::id_list_hash_id("user-" + std::to_string(i))).append("\n");
    // Created only after the file is complete, because the entry records its final size.
    specs::IdListMetadata entry{"big", "https://lists.example/big", "f", file.size(), 1};
    specs::IdList list = specs::IdList::make(entry);
    list.apply_update({entry, file, uint64_t{0}});
    Applied out;
    // The manifest and the lists use the same key, "big", so that each list can be matched with
    // its metadata.
    out.manifest.emplace("big", entry);
    out.lists.emplace("big", std::move(list));
    return out;
  }();
  return a;
}

void BM_PublishMillionIdSnapshot(benchmark::State& state) {
  const Applied& a = applied();
  auto store = std::make_shared<MemoryStore>();
  sync::IdListsDataStoreWriter writer(store, kSdkKey, false);
  for (auto _ : state) {
    // Reset on each pass, so the reported counter is the size of one publication and not a sum
    // that grows with the number of iterations.
    store->bytes_written = 0;
    Result<void> r = block_on(writer.write_snapshot(a.lists, a.manifest));
    if (!r.ok()) {
      // SkipWithError only marks the run as failed; the break is needed to leave the loop.
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
  }
  state.counters["bytes_written"] = static_cast<double>(store->bytes_written);
}
BENCHMARK(BM_PublishMillionIdSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartFromMillionIdSnapshot(benchmark::State& state) {
  const Applied& a = applied();
  auto runtime = TavriloRuntime::create();
  (void)runtime->get_runtime_for_current_process();
  auto store = std::make_shared<MemoryStore>();
  sync::IdListsDataStoreWriter writer(store, kSdkKey, false);
  // Publishes once, outside the timed loop. Each iteration then reads this same snapshot from the
  // store.
  if (!block_on(writer.write_snapshot(a.lists, a.manifest)).ok()) {
    state.SkipWithError("publishing failed");
    return;
  }
  TavriloOptions options;
  options.id_lists_url = "http://127.0.0.1:9/unused";
  for (auto _ : state) {
    // A new spec store and adapter each time, so every iteration begins with nothing loaded, as a
    // new process would. Destroying them, with their million IDs, also falls inside the timed
    // loop.
    auto spec_store = std::make_shared<eval::SpecStore>("k", "p", eval::SpecStoreServices{});
    auto adapter = std::make_shared<sync::TavriloDataStoreIdListsAdapter>(kSdkKey, &options, store);
    Result<void> r = block_on(adapter->start(runtime, std::make_shared<sync::SpecStoreIdListsListener>(spec_store)));
    // Held in a local variable because `list` points into it and is used in the check below.
    eval::SpecsSnapshot snap = spec_store->read();
    const eval::IdList* list = snap->id_lists ? snap->id_lists->find("big") : nullptr;
    // A successful start is not enough: the data must have come from the snapshot, and the list
    // must be present with all 1,000,000 IDs. Otherwise the benchmark could report the time of a
    // start-up that loaded little or nothing.
    if (!r.ok() || !adapter->loaded_from_snapshot() || list == nullptr || list->ids.size() != kIds) {
      state.SkipWithError("start-up from the snapshot failed");
      break;
    }
  }
}
BENCHMARK(BM_StartFromMillionIdSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
