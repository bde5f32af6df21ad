// Two sinks with one interface: one appends compact JSON text, the other only
// counts its bytes. Writers are templates over the sink, so the byte count can
// never drift from the text.
#pragma once

#include <string>
#include <string_view>

#include "event_logging/event_value.h"
#include "event_logging/json_text.h"

namespace tavrilo::events {

class JsonTextSink {
 public:
  explicit JsonTextSink(std::string& out) : out_(out) {}
  void punct(char c) { out_.push_back(c); }
  void literal(std::string_view s) { out_.append(s); }
  void str(std::string_view s) { append_json_string(out_, s); }
  void uint(uint64_t v) { append_json_uint(out_, v); }
  void value(const EventValue& v) { v.append_json(out_); }
  void map(const EventMap& m) { m.append_json(out_); }
  void key(std::string_view k) {
    str(k);
    punct(':');
  }

 private:
  std::string& out_;
};

class JsonSizeSink {
 public:
  void punct(char) { add(1); }
  void literal(std::string_view s) { add(s.size()); }
  void str(std::string_view s) { add(json_string_size(s)); }
  void uint(uint64_t v) { add(json_uint_size(v)); }
  void value(const EventValue& v) { add(v.json_size()); }
  void map(const EventMap& m) { add(m.json_size()); }
  void key(std::string_view k) { add(json_string_size(k) + 1); }
  [[nodiscard]] uint64_t size() const { return n_; }

 private:
  void add(uint64_t v) { n_ = sat_add(n_, v); }
  uint64_t n_ = 0;
};

}  // namespace tavrilo::events
