#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_hash.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "values/dynamic_value.h"

namespace tavrilo {
namespace {

DynamicValue from_json(std::string_view text) {
  json::JsonTree t;
  EXPECT_TRUE(json::parse_json_tree(text, &t).ok()) << text;
  return DynamicValue::from_json_value(std::move(t));
}

// The written form, its size and the lower-cased view agree with the tree
// and the interned text, whichever is asked for first.
TEST(DynamicValueViews, WrittenFormAndTextsMatchTheTree) {
  const std::vector<DynamicValue> values = {
      DynamicValue::from_str("Stra\xC3\x9F" "e \"q\"\n"), DynamicValue::from_str("plain"),
      DynamicValue::from_f64(2.5),  DynamicValue::from_i64(-3), DynamicValue::from_i64(7),
      from_json("18446744073709551615"), DynamicValue::from_bool(false), DynamicValue(),
      from_json(R"([1,"A",null])"), from_json(R"({"k":{"n":1.0}})"),
  };
  for (const DynamicValue& v : values) {
    const DynamicValue first_written = v;  // views not made yet in the copy
    std::string written;
    json::JsonWriter w(&written);
    first_written.write_json(w);
    EXPECT_EQ(written, json::to_json_text(v.json_value()));
    EXPECT_EQ(first_written.json_size(), written.size()) << written;
    EXPECT_EQ(first_written.is_string(), v.json_value().is_string()) << written;
    const auto& s = v.string_value();
    EXPECT_EQ(first_written.string_view(), s ? std::optional(s->value.as_str()) : std::nullopt) << written;
    EXPECT_EQ(first_written.lowercase_view(), s ? std::optional(s->lowercase_value.as_str()) : std::nullopt)
        << written;
  }
}

// The lower-cased key hashes and reads as the interned lower-cased text; it is
// kept by the value, so a moved value (short texts move their bytes) still has it.
TEST(DynamicValueViews, LowerKeyEqualsTheInternedLowerText) {
  const std::vector<std::string> texts = {"US", "us", "\xC3\x89" "cole", "", "a-text-longer-than-the-inline-buffer"};
  std::vector<DynamicValue> values;
  for (const std::string& t : texts) values.push_back(DynamicValue::from_str(t));
  values.push_back(DynamicValue::from_f64(2.5));
  values.push_back(DynamicValue::from_bool(true));
  values.push_back(from_json(R"([1,"A"])"));
  for (const DynamicValue& v : values) {
    const InternedString expected = InternedString::intern_str(*v.lowercase_view());
    const InternedString* key = v.lowercase_key();
    ASSERT_NE(key, nullptr) << expected.as_str();
    EXPECT_EQ(key->as_str(), expected.as_str());
    EXPECT_EQ(key->hash(), expected.hash()) << expected.as_str();
    EXPECT_EQ(v.lowercase_key(), key) << "made once";
  }
  DynamicValue moved = std::move(values[0]);
  EXPECT_EQ(moved.lowercase_key()->as_str(), "us");
  EXPECT_EQ(DynamicValue().lowercase_key(), nullptr);
  EXPECT_EQ(from_json(R"({"k":1})").lowercase_key(), nullptr);
}

// Views made on first request are published once: every thread sees the
// same object, and copies and moves keep the readings.
TEST(DynamicValueViews, ThreadsShareOnePublishedView) {
  const DynamicValue v = DynamicValue::from_str("\xC3\x84pfel-42");
  constexpr int kThreads = 8;
  std::vector<const void*> strings(kThreads), trees(kThreads), lowers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      lowers[i] = v.lowercase_view()->data();
      trees[i] = &v.json_value();
      strings[i] = &v.string_value();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(strings[i], strings[0]);
    EXPECT_EQ(trees[i], trees[0]);
    EXPECT_EQ(lowers[i], lowers[0]);
  }
  EXPECT_EQ(*v.lowercase_view(), "\xC3\xA4pfel-42");
  EXPECT_EQ(v.json_value(), json::JsonTree("\xC3\x84pfel-42"));

  DynamicValue copy = v;
  EXPECT_EQ(copy.string_value()->lowercase_value.as_str(), "\xC3\xA4pfel-42");
  DynamicValue moved = std::move(copy);
  EXPECT_EQ(moved, v);
  EXPECT_EQ(moved.hash_value(), v.hash_value());
}

// Readings made on first request: threads racing to make them (and copies
// taken meanwhile) all read what a value asked on one thread reads.
TEST(DynamicValueViews, RacingFirstReadingsAgree) {
  struct Reading {
    std::optional<int64_t> i, ts;
    std::optional<double> f;
    uint64_t hash;
    std::optional<std::string> lower;
    bool operator==(const Reading&) const = default;
  };
  auto read = [](const DynamicValue& v, int order) {
    Reading r{};
    for (int k = 0; k < 5; ++k) {
      switch ((k + order) % 5) {
        case 0: r.i = v.int_value(); break;
        case 1: r.ts = v.timestamp_value(); break;
        case 2: r.f = v.float_value(); break;
        case 3: r.hash = v.hash_value(); break;
        default: r.lower = v.lowercase_view() ? std::optional<std::string>(*v.lowercase_view()) : std::nullopt;
      }
    }
    return r;
  };
  const std::vector<std::function<DynamicValue()>> makers = {
      [] { return DynamicValue::from_str("123"); },
      [] { return DynamicValue::from_str("-2.5e3"); },
      [] { return DynamicValue::from_str("2024-01-02T03:04:05Z"); },
      [] { return DynamicValue::from_str("Mixed Case text over sixteen bytes"); },
      [] { return DynamicValue::from_f64(0.1); },
      [] { return DynamicValue::from_i64(-7); },
      [] { return from_json("18446744073709551615"); },
  };
  constexpr int kThreads = 8;
  for (const auto& make : makers) {
    const Reading want = read(make(), 0);
    const DynamicValue shared = make();
    std::vector<Reading> got(kThreads), copied(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const DynamicValue copy = shared;  // taken while others make the readings
        got[t] = read(shared, t);
        copied[t] = read(copy, t + 1);
      });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(got[t] == want) << want.hash;
      EXPECT_TRUE(copied[t] == want) << want.hash;
    }
    EXPECT_TRUE(read(DynamicValue(shared), 3) == want) << "a copy of made readings";
  }
}

// Texts short enough to sit inside the value and longer ones: copies and moves
// made on many threads, while others read the source, all keep its bytes.
TEST(DynamicValueViews, TextsCopiedAndMovedAcrossThreadsKeepTheirBytes) {
  const std::vector<std::string> texts = {"", "US", "u1234@example.co", "01234567890123456789012345678901",
                                          "012345678901234567890123456789012", "MiXeD-" + std::string(40, 'x')};
  std::vector<DynamicValue> shared;
  for (const std::string& t : texts) shared.push_back(DynamicValue::from_str(t));
  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    threads.emplace_back([&, th] {
      std::vector<DynamicValue> mine;
      for (int round = 0; round < 50; ++round) {
        for (size_t k = 0; k < shared.size(); ++k) {
          const DynamicValue& v = shared[(k + th) % shared.size()];
          mine.push_back(v);  // growing moves the earlier copies
          (void)v.lowercase_view();
          (void)v.hash_value();
        }
      }
      for (size_t k = 0; k < mine.size(); ++k) {
        const std::string& t = texts[(k % texts.size() + th) % texts.size()];
        DynamicValue moved = std::move(mine[k]);
        if (moved.string_view() != std::optional<std::string_view>(t) ||
            moved.lowercase_view() != std::optional<std::string_view>(unicode_lowercase(t)) ||
            moved.hash_value() != text_hash::dynamic_value_hash(t)) {
          ++mismatches[th];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int th = 0; th < kThreads; ++th) EXPECT_EQ(mismatches[th], 0) << th;
  // A value handed to another thread whole.
  DynamicValue handed = DynamicValue::from_str("u1234@example.co");
  std::string seen;
  std::thread([&seen, v = std::move(handed)] { seen = std::string(*v.string_view()); }).join();
  EXPECT_EQ(seen, "u1234@example.co");
}

}  // namespace
}  // namespace tavrilo
