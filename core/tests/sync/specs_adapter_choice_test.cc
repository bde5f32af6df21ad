/*
 * Builds a list of 2,000 HTTP adapters in one choose_specs_adapter call and weighs that call by
 * the heap in use before and after. The configs are moved into the shared options before the first
 * reading, so the growth counts what the call allocates and not the input list. Sampled adapters
 * then show that each kept its own time-out and URL while the options stayed as they were.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include "sync/customized_specs_adapter.h"
#include "sync/http_specs_adapter.h"
#include "sync/specs_adapter_choice.h"

namespace tavrilo::sync {
namespace {

// Needs glibc. The fields of mallinfo2 are size_t, so they don't wrap at 2 GB as the int fields of
// mallinfo do.
size_t heap_in_use() { return mallinfo2().uordblks; }

// Each entry's adapter once held a copy of the whole options, entries included: memory
// grew with the square of the list (2,000 entries took about 1 GB).
TEST(SpecsAdapterChoice, EveryHttpEntryKeepsItsTimeoutInMemoryLinearInTheList) {
  constexpr size_t kEntries = 2000;
  auto options = std::make_shared<TavriloOptions>();
  options->disable_network = true;
  options->init_timeout_ms = 9;
  std::vector<SpecAdapterConfig> configs(kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    // A URL is about 250 bytes, so 2,000 copies of 2,000 URLs would come to about 1 GB.
    configs[i].specs_url = "http://127.0.0.1:1/v2/download_config_specs/" + std::string(200, 'p') + std::to_string(i);
    configs[i].init_timeout_ms = i;  // 0: the entry default
  }
  options->spec_adapters_config = std::move(configs);

  const size_t before = heap_in_use();
  std::shared_ptr<SpecsAdapter> chosen = choose_specs_adapter({"secret-choice", options, "", nullptr, nullptr});
  const size_t grown = heap_in_use() - before;

  auto* list = dynamic_cast<TavriloCustomizedSpecsAdapter*>(chosen.get());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->adapters().size(), kEntries);
  for (size_t i : {size_t{0}, size_t{1}, kEntries - 1}) {
    auto* http = dynamic_cast<TavriloHttpSpecsAdapter*>(list->adapters()[i].get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->init_timeout_ms(), i == 0 ? option_defaults::kSpecAdapterInitTimeoutMs : i);
    EXPECT_EQ(http->specs_url(), *(*options->spec_adapters_config)[i].specs_url);
  }
  EXPECT_EQ(options->init_timeout_ms, 9u) << "the client's own time-out is untouched";
  // 64 MiB over 2,000 entries leaves about 33 KB for each.
  EXPECT_LT(grown, size_t{64} << 20) << "heap grew by " << grown << " bytes";
}

}  // namespace
}  // namespace tavrilo::sync
