/*
 * Drains an insertion-ordered map of mixed value kinds through an iterator that yields strings and
 * numbers, and checks that the rest are skipped without disturbing the order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/ordered_dynamic_value_map.h"

namespace tavrilo {
namespace {

TEST(CustomFields, NextStringOrNumberSkipsOtherKindsInOrder) {
  OrderedDynamicValueMap m;
  m.insert("flag", DynamicValue::from_bool(true));
  m.insert("name", DynamicValue::from_owned_string("ann"));
  m.insert("list", DynamicValue::from_json_value(json::JsonTree::array({1})));
  // UINT64_MAX does not fit in int64_t, so it must come back as a double, while -4 below stays an
  // int64_t.
  m.insert("big", DynamicValue::from_json_value(json::JsonTree(UINT64_MAX)));
  m.insert("n", DynamicValue::from_i64(-4));
  m.insert("none", DynamicValue());
  CustomFieldsIntoIter it(std::move(m));
  std::vector<std::pair<std::string, StringOrNumber>> got;
  while (auto e = custom_fields_next_string_or_number(it)) got.push_back(std::move(*e));
  const std::vector<std::pair<std::string, StringOrNumber>> want{
      {"name", StringOrNumber(std::string("ann"))},
      {"big", StringOrNumber(static_cast<double>(UINT64_MAX))},
      {"n", StringOrNumber(int64_t{-4})}};
  EXPECT_EQ(got, want);
  // Once drained, the iterator keeps answering empty.
  EXPECT_FALSE(custom_fields_next_string_or_number(it).has_value());
}

}  // namespace
}  // namespace tavrilo
