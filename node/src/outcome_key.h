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
  // Enough for every result shape; a key that needs more is never matched nor kept.
  static constexpr size_t kMaxWords = 64;
  static constexpr size_t kMaxTexts = 16;

  void clear() {
    words_count_ = 0;
    texts_count_ = 0;
    overflow_ = false;
  }
  void add(uint64_t n) {
    if (words_count_ == kMaxWords) {
      overflow_ = true;
      return;
    }
    words_[words_count_++] = n;
  }
  void add_optional(const std::optional<uint64_t>& n) {
    add(n ? 1 : 0);
    if (n) add(*n);
  }
  void add_text(std::string_view s, uint64_t hash) {
    add(hash);
    add(s.size());
    if (texts_count_ == kMaxTexts) {
      overflow_ = true;
      return;
    }
    texts_[texts_count_++] = s;
  }
  void add_text(std::string_view s) { add_text(s, std::hash<std::string_view>{}(s)); }
  bool overflowed() const { return overflow_; }
  uint64_t hash() const { return hash_words(words_, words_count_); }

  // A key kept by the cache: the words and the texts, copied end to end.
  struct Stored {
    std::vector<uint64_t> words;
    std::string texts;
    uint64_t hash = 0;
  };
  Stored stored() const;
  // False for an overflowed key.
  bool matches(const Stored& s) const;

  static uint64_t hash_words(const uint64_t* words, size_t n);

 private:
  uint64_t words_[kMaxWords];
  std::string_view texts_[kMaxTexts];
  size_t words_count_ = 0;
  size_t texts_count_ = 0;
  bool overflow_ = false;
};

}  // namespace tavrilo::napi
