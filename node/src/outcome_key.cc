#include "outcome_key.h"

namespace tavrilo::napi {

void OutcomeKey::add_optional(const std::optional<uint64_t>& n) {
  add(n ? 1 : 0);
  if (n) add(*n);
}

uint64_t OutcomeKey::hash_words(const uint64_t* words, size_t n) {
  uint64_t h = 0x243F6A8885A308D3ull ^ n;
  for (size_t i = 0; i < n; ++i) {
    h = (h ^ words[i]) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return h;
}

OutcomeKey::Stored OutcomeKey::stored() const {
  Stored s;
  s.words = words_;
  for (std::string_view t : texts_) s.texts.append(t);
  s.hash = hash();
  return s;
}

bool OutcomeKey::matches(const Stored& s) const {
  if (words_ != s.words) return false;
  // The lengths are among the words, so equal words cut the stored texts where these end.
  size_t at = 0;
  for (std::string_view t : texts_) {
    if (s.texts.size() - at < t.size() || s.texts.compare(at, t.size(), t) != 0) return false;
    at += t.size();
  }
  return at == s.texts.size();
}

}  // namespace tavrilo::napi
