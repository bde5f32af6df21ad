/*
 * Checks how client options are corrected before use and how they are summed up as JSON text.
 * Validation changes the record in place, turning a bad value back into an unset one and logging
 * what it did, so those tests compare the fields with the captured log lines. It does nothing
 * while TAVRILO_RUNNING_TESTS is set, which is why the fixture clears that variable first. The
 * report tests need neither the fixture nor the log: they build a record and compare the exact
 * text, or copy it and look at what is shared.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/net_test_env.h"
#include "client/options_report.h"
#include "values/options.h"

namespace tavrilo {
namespace {

using net::testing::LogCapture;

// The log capture lives as long as the test and keeps adding lines, so a test that validates
// several times has to compare counts before and after.
class OptionsValidation : public ::testing::Test {
 protected:
  // Also undoes the test below that sets the variable and leaves it set for the rest of the
  // process.
  void SetUp() override { unsetenv("TAVRILO_RUNNING_TESTS"); }
  LogCapture logs;
};

TEST_F(OptionsValidation, OutOfRangeValuesAreLoggedAndUnset) {
  // Lambdas without captures turn into plain function pointers, so each row can name its own
  // field; set and is_set in a row must refer to the same one. The limits are inclusive: 1000 for
  // the interval, 10 and 2000 for the queue and 1 for pending batches all stay, while 999, 9, 2001
  // and 0 are dropped.
  struct Case {
    void (*set)(TavriloOptions&);
    bool (*is_set)(const TavriloOptions&);
    const char* warning;  // nullptr: valid, stays
  } cases[] = {
      {[](TavriloOptions& o) { o.specs_sync_interval_ms = 999; },
       [](const TavriloOptions& o) { return o.specs_sync_interval_ms.has_value(); },
       "Invalid 'specs_sync_interval_ms', value must be greater than 1000, received Some(999)"},
      {[](TavriloOptions& o) { o.specs_sync_interval_ms = 1000; },
       [](const TavriloOptions& o) { return o.specs_sync_interval_ms.has_value(); }, nullptr},
      {[](TavriloOptions& o) { o.id_lists_sync_interval_ms = 5; },
       [](const TavriloOptions& o) { return o.id_lists_sync_interval_ms.has_value(); },
       "Invalid 'id_lists_sync_interval_ms', value must be greater than 1000, received Some(5)"},
      {[](TavriloOptions& o) { o.event_logging_max_queue_size = 9; },
       [](const TavriloOptions& o) { return o.event_logging_max_queue_size.has_value(); },
       "Invalid 'event_logging_max_queue_size', value cannot be lower than 10 or greater than 2000, "
       "received Some(9)"},
      {[](TavriloOptions& o) { o.event_logging_max_queue_size = 2001; },
       [](const TavriloOptions& o) { return o.event_logging_max_queue_size.has_value(); },
       "Invalid 'event_logging_max_queue_size', value cannot be lower than 10 or greater than 2000, "
       "received Some(2001)"},
      {[](TavriloOptions& o) { o.event_logging_max_queue_size = 10; },
       [](const TavriloOptions& o) { return o.event_logging_max_queue_size.has_value(); }, nullptr},
      {[](TavriloOptions& o) { o.event_logging_max_queue_size = 2000; },
       [](const TavriloOptions& o) { return o.event_logging_max_queue_size.has_value(); }, nullptr},
      {[](TavriloOptions& o) { o.event_logging_max_pending_batch_queue_size = 0; },
       [](const TavriloOptions& o) { return o.event_logging_max_pending_batch_queue_size.has_value(); },
       "Invalid 'event_logging_max_pending_batch_queue_size', value cannot be lower than 1, "
       "received Some(0)"},
      {[](TavriloOptions& o) { o.event_logging_max_pending_batch_queue_size = 1; },
       [](const TavriloOptions& o) { return o.event_logging_max_pending_batch_queue_size.has_value(); },
       nullptr},
  };
  for (const auto& c : cases) {
    TavriloOptions o;
    c.set(o);
    // Lines from earlier rows are still in the capture, so only the growth from here on belongs to
    // this row.
    size_t before = logs.lines(LogLevel::Warn).size();
    validate_options(o);
    auto warns = logs.lines(LogLevel::Warn);
    if (c.warning) {
      // A bad value costs exactly one warning and is unset, not moved to the nearest limit: a
      // queue size of 2001 does not become 2000.
      ASSERT_EQ(warns.size(), before + 1);
      EXPECT_EQ(warns.back(), std::string("TavriloOptionValidator: ") + c.warning);
      EXPECT_FALSE(c.is_set(o));
    } else {
      EXPECT_EQ(warns.size(), before);
      EXPECT_TRUE(c.is_set(o));
    }
  }
}

// The word null is matched in any letter case but only as the whole text, so "NULL" and "Null" are
// dropped while "nullable" is kept as a real value. Falling back is logged at debug level, not as
// a warning.
TEST_F(OptionsValidation, EmptyOrNullUrlsFallBackToDefaults) {
  TavriloOptions o;
  o.specs_url = "";
  o.id_lists_url = "NULL";
  o.download_id_list_file_api = "nullable";
  o.log_event_url = "Null";
  validate_options(o);
  EXPECT_FALSE(o.specs_url);
  EXPECT_FALSE(o.id_lists_url);
  EXPECT_EQ(o.download_id_list_file_api, "nullable");
  EXPECT_FALSE(o.log_event_url);
  auto debug = logs.lines(LogLevel::Debug);
  // Compares the whole list, so the order of the lines counts and a line for the kept "nullable"
  // field would fail the test.
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "TavriloOptionValidator: Setting specs_url to be default url",
                       "TavriloOptionValidator: Setting id_lists_url to be default url",
                       "TavriloOptionValidator: Setting log_event_url to be default url"}));
}

// Unset fields are left alone without a word, so a client with default options starts with a quiet
// log.
TEST_F(OptionsValidation, NoOptionsNoLines) {
  TavriloOptions o;
  validate_options(o);
  EXPECT_TRUE(logs.lines(LogLevel::Warn).empty());
  EXPECT_TRUE(logs.lines(LogLevel::Debug).empty());
}

// Uses a value that the table above shows being dropped, so finding it still at 0 proves that the
// check was skipped and not merely passed.
TEST_F(OptionsValidation, SkippedWhileRunningTests) {
  setenv("TAVRILO_RUNNING_TESTS", "", 1);
  TavriloOptions o;
  o.event_logging_max_pending_batch_queue_size = 0;
  validate_options(o);
  EXPECT_EQ(o.event_logging_max_pending_batch_queue_size, 0u);
  EXPECT_TRUE(logs.contains(LogLevel::Debug, "Skipping TavriloOptions validation in testing environment"));
}

TEST_F(OptionsValidation, SharedRecordIsCorrectedOnAPrivateCopy) {
  auto app = std::make_shared<TavriloOptions>();
  app->specs_sync_interval_ms = 1;
  // A second owner of the same record. Correcting it in place would change the application's
  // options behind its back, so client is pointed at a corrected copy and app keeps its 1.
  auto client = app;
  validate_options_shared(client);
  EXPECT_NE(client, app);
  EXPECT_EQ(app->specs_sync_interval_ms, 1u);
  EXPECT_FALSE(client->specs_sync_interval_ms);

  auto only = std::make_shared<TavriloOptions>();
  only->specs_sync_interval_ms = 1;
  // A raw pointer on purpose: another shared_ptr would count as a second owner and force the copy.
  // With a single owner the record is corrected where it is, and the address stays the same.
  TavriloOptions* before = only.get();
  validate_options_shared(only);
  EXPECT_EQ(only.get(), before);
  EXPECT_FALSE(only->specs_sync_interval_ms);
}

// The fields are set here in a different order from the one expected, so the text proves that the
// report follows its own order. A field set to false is still written, since what counts is
// whether it is set.
TEST(OptionsReport, OnlySetFieldsInTheirOrder) {
  TavriloOptions empty;
  EXPECT_EQ(options_report_text(empty), "{}");

  TavriloOptions o;
  // Flags and custom fields are added out of order here and come out sorted, which keeps the text
  // the same however they were filled in.
  o.experimental_flags = std::set<std::string>{"b", "a"};
  o.global_custom_fields = DynamicValueMap{};
  o.global_custom_fields->emplace("tier", DynamicValue::from_json_value(json::JsonTree("gold")));
  o.global_custom_fields->emplace("age", DynamicValue::from_json_value(json::JsonTree(3)));
  // Reported only as "set", so the name itself does not appear in the text.
  o.service_name = "svc";
  o.fallback_to_tavrilo_api = true;
  o.id_lists_sync_interval_ms = 60000;
  o.disable_network = false;
  o.init_timeout_ms = 3000;
  o.specs_url = "https://h/v2/download_config_specs";
  // Inside an adapter entry, unset fields are written as null, unlike the top level, where they
  // are left out.
  SpecAdapterConfig grpc;
  grpc.adapter_type = SpecsAdapterType::NetworkGrpcWebsocket;
  grpc.specs_url = "grpc://h";
  o.spec_adapters_config = std::vector<SpecAdapterConfig>{grpc};
  o.event_logging_max_queue_size = 100;  // never written
  o.proxy_config = ProxyConfig{};        // never written
  // Some names differ from the members: specs_url is written as spec_url at the top level but
  // keeps its name inside an adapter, and id_lists_sync_interval_ms loses its unit.
  EXPECT_EQ(options_report_text(o),
            R"({"spec_url":"https://h/v2/download_config_specs",)"
            R"("spec_adapter_configs":[{"adapter_type":"NetworkGrpcWebsocket","init_timeout_ms":0,)"
            R"("specs_url":"grpc://h","authentication_mode":null,"ca_cert_path":null,)"
            R"("client_cert_path":null,"client_key_path":null,"domain_name":null}],)"
            R"("init_timeout_ms":3000,"disable_network":false,"id_lists_sync_interval":60000,)"
            R"("fallback_to_tavrilo_api":true,"service_name":"set",)"
            R"("global_custom_fields":{"age":3,"tier":"gold"},"experimental_flags":["a","b"]})");
}

// The deleter casts back to int*, so the object is freed as the type it was made as. Nothing may
// call through the pointer, because no store is behind it.
TEST(OptionsReport, DataStoreOnly) {
  TavriloOptions o;
  // Any object stands for the store: the report only says that one is set.
  o.data_store = std::shared_ptr<DataStoreTrait>(reinterpret_cast<DataStoreTrait*>(new int(0)),
                                                 [](DataStoreTrait* p) { delete reinterpret_cast<int*>(p); });
  EXPECT_EQ(options_report_text(o), R"({"data_store":"set"})");
}

// Changing the URL in the copy leaves the original at "a", whereas both records point to the same
// store afterwards, so a copied record goes on using the application's store instead of a second
// one.
TEST(OptionsReport, CopyIsDeepForValuesAndSharesHandles) {
  TavriloOptions o;
  o.specs_url = "a";
  o.data_store = std::shared_ptr<DataStoreTrait>(reinterpret_cast<DataStoreTrait*>(new int(0)),
                                                 [](DataStoreTrait* p) { delete reinterpret_cast<int*>(p); });
  TavriloOptions copy = o;
  copy.specs_url = "b";
  EXPECT_EQ(o.specs_url, "a");
  EXPECT_EQ(copy.data_store, o.data_store);
}

}  // namespace
}  // namespace tavrilo
