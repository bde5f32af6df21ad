/*
 * Builds the user-agent parser and the country table and publishes each in its process-wide slot.
 * Both loads take the same path: look at the slot under the read lock, build with no lock held,
 * then store under the write lock. Failures are only logged and leave the slot as it was, so a
 * finished task does not prove a filled slot, and a later call can try again.
 */
#include "eval/ua/background_loaders.h"

#include <exception>
#include <memory>

#include "eval/ua/country_lookup.h"
#include "eval/ua/third_party_ua_parser.h"
#include "base/logging_utils.h"

namespace tavrilo {

namespace {
constexpr std::string_view kUaTag = "ThirdPartyUserAgentParser";
constexpr std::string_view kCountryTag = "CountryLookup";

// The load is one blocking step of a few tens of milliseconds; it runs on the
// worker thread that picks the task up.
asio::awaitable<void> run_load(void (*body)()) {
  // An asio::awaitable starts suspended, so the body runs when the task is resumed, not when
  // run_load is called.
  body();
  co_return;
}
}  // namespace

Result<TaskId> spawn_user_agent_parser_load(TavriloRuntime& runtime) {
  return runtime.spawn(kUserAgentParserLoadTag, run_load(&load_user_agent_parser));
}

Result<TaskId> spawn_country_lookup_load(TavriloRuntime& runtime) {
  return runtime.spawn(kCountryLookupLoadTag, run_load(&load_country_lookup));
}

void load_user_agent_parser() {
  eval::UaParserSlot& slot = eval::ua_parser_slot();
  {
    // The guard must end with this block: the write lock taken below on the same slot could not be
    // had while this thread still held its read lock.
    auto read = read_lock_with_timeout(slot.lock);
    if (!read) {
      log_e(kUaTag, "Failed to acquire read lock on parser: Failed to lock PARSER");
      return;
    }
    if (slot.parser) {
      log_d(kUaTag, "Parser already loaded");
      return;
    }
  }
  log_d(kUaTag, "Loading User Agent Parser...");
  std::unique_ptr<eval::UaRegexParser> parser;
  try {
    auto built = eval::UaRegexParser::build(eval::builtin_ua_regex_set());
    if (!built.parser) {
      log_e(kUaTag, [&] { return "Failed to load parser: " + built.error; });
      return;
    }
    parser = std::move(built.parser);
  } catch (const std::exception& e) {  // out of memory while compiling
    log_e(kUaTag, [&] { return std::string("Failed to load parser: ") + e.what(); });
    return;
  }
  // Locking only now keeps readers out just for the pointer move, not for the regex compilation.
  // On a miss the newly built parser is destroyed on return.
  auto write = write_lock_with_timeout(slot.lock);
  if (!write) {
    log_e(kUaTag, "Failed to acquire write lock on parser: Failed to lock PARSER");
    return;
  }
  slot.parser = std::move(parser);
  log_d(kUaTag, "User Agent Parser Successfully Loaded");
}

void load_country_lookup() {
  eval::CountryLookupSlot& slot = eval::country_lookup_slot();
  {
    auto read = read_lock_with_timeout(slot.lock);
    if (!read) {
      log_e(kCountryTag,
            "Failed to acquire read lock on country lookup: Failed to lock COUNTRY_LOOKUP_DATA");
      return;
    }
    if (slot.data) {
      log_d(kCountryTag, "Country Lookup already loaded");
      return;
    }
  }
  // The built object only points at the embedded table, so the work here is mainly the order check
  // over its range starts.
  std::unique_ptr<const eval::CountryLookupData> data = eval::CountryLookupData::build_builtin();
  if (!data) {
    log_e(kCountryTag, "Failed to load country lookup: the built-in table is malformed");
    return;
  }
  auto write = write_lock_with_timeout(slot.lock);
  if (!write) {
    log_e(kCountryTag,
          "Failed to acquire write lock on country_lookup: Failed to lock COUNTRY_LOOKUP_DATA");
    return;
  }
  slot.data = std::move(data);
  log_d(kCountryTag, " Successfully Loaded");
}

}  // namespace tavrilo
