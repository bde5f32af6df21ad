/*
 * Checks the texts a TavriloErr can produce: its name, display text, JSON and debug form. A table
 * covers the variants with plain payloads, and further tests look at JSON escaping, masking of
 * secret keys and copying. Network errors are wrapped in a TavriloErr and show up in each form as
 * a nested value. The last test covers Result, which carries either a value or such an error.
 */
#include "base/err.h"

#include <gtest/gtest.h>

namespace tavrilo {
namespace {

// One error with the three texts expected of it, so a new variant needs just one more row in the
// table.
struct ErrCase {
  TavriloErr err;
  const char* name;
  const char* display;
  // The exact serialized text, compared as a string: spacing and the order of array elements
  // count.
  const char* json;
};

TEST(TavriloErr, TextsNamesAndJsonOfEveryVariant) {
  // The JSON shape follows the payload. A variant without one is a bare string, one text gives an
  // object with a string, and two texts give an array. Network errors add a second object inside
  // the first. A missing status is null in JSON but None in the display text, and it keeps its
  // place, so the elements after it do not shift.
  const ErrCase cases[] = {
      {TavriloErr::CustomError("boom"), "CustomError", "boom", R"({"CustomError":"boom"})"},
      {TavriloErr::LockFailure("x"), "LockFailure", "Failed to acquire lock: x",
       R"({"LockFailure":"x"})"},
      {TavriloErr::ThreadFailure("x"), "ThreadFailure", "Thread failure: x",
       R"({"ThreadFailure":"x"})"},
      {TavriloErr::StackOverflowError(), "StackOverflowError",
       "Tavrilo Evaluation Depth Exceeded", R"("StackOverflowError")"},
      {TavriloErr::SharedInstanceFailure("x"), "SharedInstanceFailure",
       "SharedInstance Error: x", R"({"SharedInstanceFailure":"x"})"},
      {TavriloErr::ObservabilityClientFailure("x"), "ObservabilityClientFailure",
       "ObservabilityClient Error: x", R"({"ObservabilityClientFailure":"x"})"},
      {TavriloErr::UnstartedAdapter("x"), "UnstartedAdapter", "Adapter not started: x",
       R"({"UnstartedAdapter":"x"})"},
      {TavriloErr::IdListsAdapterFailedToInsertIdList(), "IdListsAdapterFailedToInsertIdList",
       "Failed to insert new Id List", R"("IdListsAdapterFailedToInsertIdList")"},
      {TavriloErr::SpecsAdapterSkipPoll("Grpc"), "SpecsAdapterSkipPoll",
       "Grpc skips scheduling polling", R"({"SpecsAdapterSkipPoll":"Grpc"})"},
      {TavriloErr::DataStoreFailure("x"), "DataStoreFailure", "DataStore Error: x",
       R"({"DataStoreFailure":"x"})"},
      {TavriloErr::BytesNotImplemented(), "BytesNotImplemented", "Bytes method not implemented",
       R"("BytesNotImplemented")"},
      {TavriloErr::GrpcError("x"), "GrpcError", "gRPC failure: x", R"({"GrpcError":"x"})"},
      {TavriloErr::SerializationError("x"), "SerializationError", "Serialization error: x",
       R"({"SerializationError":"x"})"},
      {TavriloErr::JsonParseError("A", "B"), "JsonParseError", "Failed to parse JSON A - B",
       R"({"JsonParseError":["A","B"]})"},
      {TavriloErr::ProtobufParseError("A", "B"), "ProtobufParseError",
       "Failed to parse Protobuf A - B", R"({"ProtobufParseError":["A","B"]})"},
      {TavriloErr::ChecksumFailure("x"), "ChecksumFailure", "Checksum failure: x",
       R"({"ChecksumFailure":"x"})"},
      {TavriloErr::ZstdDictCompressionError("x"), "ZstdDictCompressionError",
       "Zstd dictionary compression error: x", R"({"ZstdDictCompressionError":"x"})"},
      {TavriloErr::GzipError("x"), "GzipError", "Gzip error: x", R"({"GzipError":"x"})"},
      {TavriloErr::ZstdError("x"), "ZstdError", "Zstd error: x", R"({"ZstdError":"x"})"},
      {TavriloErr::FileError("x"), "FileError", "File write error: x", R"({"FileError":"x"})"},
      {TavriloErr::LogEventError("x"), "LogEventError", "Log event error: x",
       R"({"LogEventError":"x"})"},
      {TavriloErr::EvaluationError("x"), "EvaluationError", "Evaluation Error: x",
       R"({"EvaluationError":"x"})"},
      {TavriloErr::InitializationError("x"), "InitializationError", "Initialization Error: x",
       R"({"InitializationError":"x"})"},
      {TavriloErr::ShutdownFailure("x"), "ShutdownFailure", "Shutdown failure: x",
       R"({"ShutdownFailure":"x"})"},
      {TavriloErr::InvalidOperation("x"), "InvalidOperation", "Invalid operation: x",
       R"({"InvalidOperation":"x"})"},
      {TavriloErr::ScheduleFailure("x"), "ScheduleFailure", "Failed to schedule task: x",
       R"({"ScheduleFailure":"x"})"},
      {TavriloErr::TaskShutdownFailure(), "TaskShutdownFailure",
       "Failed to shutdown task scheduler", R"("TaskShutdownFailure")"},
      {TavriloErr::GCIRError("x"), "GCIRError", "Error Getting Client Initialize Response: x",
       R"({"GCIRError":"x"})"},
      // Network kinds: the name is the kind's, the JSON is tagged twice.
      {TavriloErr::NetworkError(NetworkError::ShutdownError("m")), "ShutdownError",
       "NetworkError|ShutdownError: m", R"({"NetworkError":{"ShutdownError":"m"}})"},
      {TavriloErr::NetworkError(NetworkError::RequestTimedOut("m")), "RequestTimedOut",
       "NetworkError|RequestTimedOut: m", R"({"NetworkError":{"RequestTimedOut":"m"}})"},
      {TavriloErr::NetworkError(NetworkError::DisableNetworkOn("m")), "DisableNetworkOn",
       "NetworkError|DisableNetworkOn: m", R"({"NetworkError":{"DisableNetworkOn":"m"}})"},
      {TavriloErr::NetworkError(NetworkError::SerializationError("U", "M")),
       "SerializationError", "NetworkError|SerializationError: U M",
       R"({"NetworkError":{"SerializationError":["U","M"]}})"},
      {TavriloErr::NetworkError(NetworkError::RequestFailed("U", std::nullopt, "M")),
       "RequestFailed", "NetworkError|RequestFailed: U None M",
       R"({"NetworkError":{"RequestFailed":["U",null,"M"]}})"},
      {TavriloErr::NetworkError(NetworkError::RequestFailed("U", 503, "M")), "RequestFailed",
       "NetworkError|RequestFailed: U 503 M",
       R"({"NetworkError":{"RequestFailed":["U",503,"M"]}})"},
      {TavriloErr::NetworkError(NetworkError::RetriesExhausted("U", 500, 3, "M")),
       "RetriesExhausted", "NetworkError|RetriesExhausted: U status(500) attempts(3) M",
       R"({"NetworkError":{"RetriesExhausted":["U",500,3,"M"]}})"},
      {TavriloErr::NetworkError(NetworkError::RetriesExhausted("U", std::nullopt, 1, "M")),
       "RetriesExhausted", "NetworkError|RetriesExhausted: U status(None) attempts(1) M",
       R"({"NetworkError":{"RetriesExhausted":["U",null,1,"M"]}})"},
      {TavriloErr::NetworkError(NetworkError::RequestNotRetryable("U", 401, "M")),
       "RequestNotRetryable", "NetworkError|RequestNotRetryable: U status(401) M",
       R"({"NetworkError":{"RequestNotRetryable":["U",401,"M"]}})"},
  };
  for (const auto& c : cases) {
    // For a network error this is the inner kind, such as RequestFailed, so name() alone doesn't
    // tell the network SerializationError from the plain one.
    EXPECT_STREQ(c.err.name(), c.name);
    // The variant name is added to the failure output because the rows share one loop.
    EXPECT_EQ(c.err.to_string(), c.display) << c.name;
    EXPECT_EQ(c.err.json_string_or_empty(), c.json) << c.name;
  }
}

TEST(TavriloErr, JsonEscapesTexts) {
  EXPECT_EQ(TavriloErr::CustomError("a\"b\\c\n\x01/\xC3\xA9").json_string_or_empty(),
            "{\"CustomError\":\"a\\\"b\\\\c\\n\\u0001/\xC3\xA9\"}");
}

TEST(TavriloErr, SecretKeysMaskedInEveryTextForm) {
  // The key sits in the middle of a query string, so the mask has to end at the ampersand and
  // leave "&x=1" readable.
  const std::string url = "https://api.example.com/v2/download_config_specs?k=secret-ABCDEFGHIJ&x=1";
  // Both the URL and the message hold a key, which shows that masking covers more than one field
  // of the payload.
  auto net = TavriloErr::NetworkError(NetworkError::RequestFailed(url, 403, "bad secret-ABCDEFG"));
  // "ABCDEFGHIJ" and "ABCDEFG" both come out as "ABCDE*****", so the mask does not give away the
  // length of the body.
  EXPECT_EQ(net.to_string(),
            "NetworkError|RequestFailed: https://api.example.com/v2/download_config_specs"
            "?k=secret-ABCDE*****&x=1 403 bad secret-ABCDE*****");
  // Masking must not disturb the structure: the status stays a number and the quotes around the
  // texts stay in place.
  EXPECT_EQ(net.json_string_or_empty(),
            R"({"NetworkError":{"RequestFailed":["https://api.example.com/v2/download_config_specs)"
            R"(?k=secret-ABCDE*****&x=1",403,"bad secret-ABCDE*****"]}})");
  // Other variants mask too.
  auto custom = TavriloErr::DataStoreFailure("key secret-0123456789 rejected");
  EXPECT_EQ(custom.to_string(), "DataStore Error: key secret-01234***** rejected");
  EXPECT_EQ(custom.json_string_or_empty(), R"({"DataStoreFailure":"key secret-01234***** rejected"})");
  // The debug form is often what ends up in logs, so it has to mask as well.
  EXPECT_EQ(custom.debug_string(), R"(DataStoreFailure("key secret-01234***** rejected"))");
  auto parse = TavriloErr::JsonParseError("secret-0123456789", "m");
  // The key is in the first of the two texts here, so both positions of a pair need the mask, not
  // just the message.
  EXPECT_EQ(parse.to_string(), "Failed to parse JSON secret-01234***** - m");
}

TEST(TavriloErr, CopyIsDeepAndDebugFormIsDerivedStyle) {
  auto a = TavriloErr::NetworkError(NetworkError::RequestFailed("u", std::nullopt, "m"));
  TavriloErr b = a;
  // Equality compares contents, since the next check shows that the two network errors lie at
  // different addresses.
  EXPECT_EQ(a, b);
  // Each TavriloErr has its own network error. If a copy shared it, a change or destruction of one
  // could reach the other.
  EXPECT_NE(a.network_error(), b.network_error());
  // Nested errors print as nested calls, texts are quoted, and a missing status is None without
  // quotes.
  EXPECT_EQ(b.debug_string(), R"(NetworkError(RequestFailed("u", None, "m")))");
  // Without a payload there are no parentheses.
  EXPECT_EQ(TavriloErr::StackOverflowError().debug_string(), "StackOverflowError");
  EXPECT_EQ(TavriloErr::JsonParseError("A", "B").debug_string(), R"(JsonParseError("A", "B"))");
}

TEST(Result, HoldsValueOrError) {
  // A plain value converts to a successful Result, and below an error converts to a failed one, so
  // functions can return either directly.
  Result<int> ok = 7;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 7);
  Result<int> bad = TavriloErr::LockFailure("x");
  // Checked before error() is read, because that is meaningful just for a failed Result.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), TavriloErr::Kind::LockFailure);
  // The fallback is used because there is no value; the error is ignored.
  EXPECT_EQ(bad.value_or(3), 3);
  Result<std::string> s = std::string("abc");
  // take_value is called last on s, so nothing here relies on what it leaves behind.
  EXPECT_EQ(s.take_value(), "abc");
  // With no value to carry, a default-built Result<void> stands for success.
  Result<void> v;
  EXPECT_TRUE(v.ok());
  // Failure is still made from an error, as with the other Results.
  Result<void> e = TavriloErr::TaskShutdownFailure();
  EXPECT_FALSE(e.ok());
}

}  // namespace
}  // namespace tavrilo
