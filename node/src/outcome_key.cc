#include "outcome_key.h"

#include <algorithm>
#include <bit>

namespace tavrilo::napi {

uint64_t OutcomeKey::hash_words(const uint64_t* words, size_t n) {
  // Four independent lanes, so the multiplies overlap instead of waiting on one another.
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t a = 0x243F6A8885A308D3ull ^ n, b = 0x13198A2E03707344ull, c = 0xA4093822299F31D0ull,
           d = 0x082EFA98EC4E6C89ull;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a = (a ^ words[i]) * k;
    b = (b ^ words[i + 1]) * k;
    c = (c ^ words[i + 2]) * k;
    d = (d ^ words[i + 3]) * k;
  }
  if (i < n) a = (a ^ words[i++]) * k;
  if (i < n) b = (b ^ words[i++]) * k;
  if (i < n) c = (c ^ words[i]) * k;
  uint64_t h = a ^ std::rotl(b, 17) ^ std::rotl(c, 31) ^ std::rotl(d, 47);
  h ^= h >> 29;
  h *= k;
  return h ^ (h >> 32);
}

OutcomeKey::Stored OutcomeKey::stored() const {
  Stored s;
  s.words.assign(words_, words_ + words_count_);
  for (size_t i = 0; i < texts_count_; ++i) s.texts.append(texts_[i]);
  s.hash = hash();
  return s;
}

bool OutcomeKey::matches(const Stored& s) const {
  if (overflow_ || words_count_ != s.words.size() ||
      !std::equal(words_, words_ + words_count_, s.words.begin())) {
    return false;
  }
  // The lengths are among the words, so equal words cut the stored texts where these end.
  size_t at = 0;
  for (size_t i = 0; i < texts_count_; ++i) {
    const std::string_view t = texts_[i];
    if (s.texts.size() - at < t.size() || s.texts.compare(at, t.size(), t) != 0) return false;
    at += t.size();
  }
  return at == s.texts.size();
}

}  // namespace tavrilo::napi
