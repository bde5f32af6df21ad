/*
 * Pins down how texts and loosely typed values given as options become typed settings. The tests
 * call the conversions directly and share no state. A text that isn't known gives a default or is
 * skipped, not an error. Where the conversion also warns, the test captures stderr around the call
 * and looks for the message.
 */
#include "option_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrilo::napi {
namespace {

TEST(OptionTexts, LogLevelIgnoresCaseAndFallsBackToWarn) {
  EXPECT_EQ(output_log_level_from_text("DEBUG"), LogLevel::Debug);
  EXPECT_EQ(output_log_level_from_text("none"), LogLevel::None);
  EXPECT_EQ(output_log_level_from_text("Info"), LogLevel::Info);
  EXPECT_EQ(output_log_level_from_text("error"), LogLevel::Error);
  EXPECT_EQ(output_log_level_from_text("verbose"), LogLevel::Warn);
}

TEST(OptionTexts, KeySchemaAndCompressionFallBacks) {
  // A bare number and one with a V in front name the same version; "v4" is unknown and falls back
  // to V2, not to V3.
  EXPECT_EQ(key_schema_version_from_text("3"), DataStoreKeySchemaVersion::V3);
  EXPECT_EQ(key_schema_version_from_text("V3"), DataStoreKeySchemaVersion::V3);
  EXPECT_EQ(key_schema_version_from_text("v4"), DataStoreKeySchemaVersion::V2);
  EXPECT_EQ(compression_mode_from_text("Dictionary"), ConfigCompressionMode::Dictionary);
  EXPECT_EQ(compression_mode_from_text("zstd"), ConfigCompressionMode::Gzip);
}

TEST(OptionTexts, SpecsAdapterTypeWarnsForUnknownTexts) {
  EXPECT_EQ(specs_adapter_type_from_text("Network_GRPC_Websocket"), SpecsAdapterType::NetworkGrpcWebsocket);
  EXPECT_EQ(specs_adapter_type_from_text("data_store"), SpecsAdapterType::DataStore);
  // The capture has to start before the call, and GetCapturedStderr() ends it.
  testing::internal::CaptureStderr();
  // "GRPC" is only part of a known name, and the whole text has to match.
  EXPECT_EQ(specs_adapter_type_from_text("GRPC"), SpecsAdapterType::NetworkHttp);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid specs adapter type: GRPC. Defaulting to NetworkHttp"),
            std::string::npos);
}

TEST(OptionTexts, NegativeInitTimeoutMeansDefault) {
  EXPECT_EQ(spec_adapter_init_timeout_ms(-1), 3000u);
  // Zero is kept as a timeout of its own and doesn't mean the default.
  EXPECT_EQ(spec_adapter_init_timeout_ms(0), 0u);
  EXPECT_EQ(spec_adapter_init_timeout_ms(250), 250u);
}

TEST(OptionTexts, GlobalCustomFieldValues) {
  EXPECT_EQ(global_custom_field_to_dynamic(std::string("x")).json_value(), "x");
  EXPECT_EQ(global_custom_field_to_dynamic(true).json_value(), true);
  EXPECT_TRUE(global_custom_field_to_dynamic(1.5).json_value().is_number_float());
  json::JsonTree::array_t list{1, "a"};
  EXPECT_EQ(global_custom_field_to_dynamic(list).json_value(), json::JsonTree(list));

  // One capture spans the three conversions, so the check at the end shows that at least one of
  // them warned, not which.
  testing::internal::CaptureStderr();
  const DynamicValue nan = global_custom_field_to_dynamic(std::nan(""));
  const DynamicValue inf = global_custom_field_to_dynamic(std::numeric_limits<double>::infinity());
  const DynamicValue ninf = global_custom_field_to_dynamic(-std::numeric_limits<double>::infinity());
  const std::string warned = testing::internal::GetCapturedStderr();
  // JSON has no NaN or infinity, so NaN becomes 0 and the infinities become the two ends of the
  // int64_t range.
  EXPECT_EQ(nan.json_value(), json::JsonTree(uint64_t{0}));
  EXPECT_EQ(inf.json_value(), json::JsonTree(uint64_t{std::numeric_limits<int64_t>::max()}));
  EXPECT_EQ(ninf.json_value(), json::JsonTree(std::numeric_limits<int64_t>::min()));
  EXPECT_NE(warned.find("cannot be represented as a JSON number"), std::string::npos);
}

TEST(OptionTexts, ConsoleLevelsSkipUnknownAndKeepDuplicates) {
  testing::internal::CaptureStderr();
  // The unknown text is dropped from the middle: four texts give three levels, still in the order
  // given.
  const auto levels = console_capture_levels({"warn", "loud", "ERROR", "warn"});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not parse log level: loud"), std::string::npos);
  EXPECT_EQ(levels, (std::vector<LogLineLevel>{LogLineLevel::Warn, LogLineLevel::Error, LogLineLevel::Warn}));
}

}  // namespace
}  // namespace tavrilo::napi
