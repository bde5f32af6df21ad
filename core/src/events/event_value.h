// A JSON value carried by an event: either a text (written as a JSON string)
// or an already-written compact JSON text (objects, numbers, arrays...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events/json_text.h"
#include "values/dynamic_value.h"
#include "json/json_tree.h"
#include "json/json_writer.h"

namespace tavrilo::events {

class EventValue {
 public:
  // A default value is the JSON literal null in raw form, so it is written without quotes.
  EventValue() : raw_(true), data_("null") {}
  [[nodiscard]] static EventValue text(std::string s) { return EventValue(false, std::move(s)); }
  // `json` must be one compact, valid JSON value.
  [[nodiscard]] static EventValue raw(std::string json) { return EventValue(true, std::move(json)); }
  // Digits are already valid JSON, so the number is kept raw: 42 is written as 42, while
  // text("42") is written as "42" with its quotes.
  [[nodiscard]] static EventValue number(uint64_t v) {
    return raw(std::to_string(v));
  }
  [[nodiscard]] static EventValue null() { return EventValue(); }
  [[nodiscard]] static EventValue from_tree(const json::JsonTree& v) { return raw(json::to_json_text(v)); }
  [[nodiscard]] static EventValue from_dynamic(const DynamicValue& v) { return from_tree(v.json_value()); }

  [[nodiscard]] bool is_text() const { return !raw_; }
  [[nodiscard]] const std::string& data() const { return data_; }

  // Raw JSON is written byte for byte, so its length is its size. A text is stored without quotes
  // or escapes, so its length is too small: ab is 2 bytes here but 4 once quoted.
  [[nodiscard]] uint64_t json_size() const { return raw_ ? data_.size() : json_string_size(data_); }
  void write(json::JsonWriter& w) const {
    if (raw_) {
      w.raw(data_);
    } else {
      w.string(data_);
    }
  }
  // Compares the form as well as the characters: text 1 differs from raw 1, and raw 1.0 differs
  // from raw 1.
  bool operator==(const EventValue& o) const = default;

 private:
  EventValue(bool raw, std::string d) : raw_(raw), data_(std::move(d)) {}
  bool raw_;
  std::string data_;
};

// An insertion-ordered text-to-value map; small, so lookups scan.
class EventMap {
 public:
  using Entry = std::pair<std::string, EventValue>;
  EventMap() = default;
  EventMap(std::initializer_list<Entry> init) : entries_(init) {}

  // An existing key keeps its position and only its value changes: setting a, b, then a again
  // still writes a first.
  void set(std::string key, EventValue v) {
    for (auto& e : entries_) {
      if (e.first == key) {
        e.second = std::move(v);
        return;
      }
    }
    entries_.emplace_back(std::move(key), std::move(v));
  }
  void set_text(std::string key, std::string v) { set(std::move(key), EventValue::text(std::move(v))); }
  // The pointer leads into the vector, so a later set that adds a key can leave it dangling.
  [[nodiscard]] const EventValue* find(std::string_view key) const {
    for (const auto& e : entries_) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  // The text of a text entry, else null.
  [[nodiscard]] const std::string* find_text(std::string_view key) const {
    const EventValue* v = find(key);
    return v && v->is_text() ? &v->data() : nullptr;
  }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }
  void reserve(size_t n) { entries_.reserve(n); }
  // Order counts: the same pairs inserted in another order compare unequal.
  bool operator==(const EventMap& o) const = default;

  void write(json::JsonWriter& w) const {
    w.begin_object();
    for (const auto& [k, v] : entries_) {
      w.key(k);
      v.write(w);
    }
    w.end_object();
  }
  [[nodiscard]] std::string to_json() const {
    std::string s;
    json::JsonWriter w(&s);
    write(w);
    return s;
  }

 private:
  std::vector<Entry> entries_;
};

}  // namespace tavrilo::events
