// The key of a compiled result's outcome (result_templates.h): no Node-API here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilo::napi {

// What identifies an outcome: a list of words and a list of texts, appended part by part.
// Two keys are equal when both lists are; each text also puts its hash and length among the
// words, so hashing reads only the words. A text's hash may be one it already carries (an
// interned text's own): the same text hashed another way gives another key, never a wrong one.
class OutcomeKey {
 public:
  void clear() {
    words_.clear();
    texts_.clear();
  }
  void add(uint64_t n) { words_.push_back(n); }
  void add_optional(const std::optional<uint64_t>& n);
  void add_text(std::string_view s, uint64_t hash) {
    words_.push_back(hash);
    words_.push_back(s.size());
    texts_.push_back(s);
  }
  void add_text(std::string_view s) { add_text(s, std::hash<std::string_view>{}(s)); }
  uint64_t hash() const { return hash_words(words_.data(), words_.size()); }

  // A key kept by the cache: the words and the texts, copied end to end.
  struct Stored {
    std::vector<uint64_t> words;
    std::string texts;
    uint64_t hash = 0;
  };
  Stored stored() const;
  bool matches(const Stored& s) const;

  static uint64_t hash_words(const uint64_t* words, size_t n);

 private:
  std::vector<uint64_t> words_;
  std::vector<std::string_view> texts_;
};

}  // namespace tavrilo::napi
