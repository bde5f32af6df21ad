// What this thread found when it last looked names up by text in one
// snapshot's specs: a repeated name skips the text hash and the map probe.
// It lives in the thread's snapshot slot (see SpecStore::read) and is emptied
// whenever that slot takes other data, so a remembered entry always points
// into the specs of the snapshot being read. Not shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "eval/evaluation_types.h"
#include "specs/specs_response.h"

namespace tavrilo::eval {

class SpecNameMemo {
 public:
  struct Hit {
    const InternedString* name = nullptr;  // the specs' own handle
    const specs::Spec* spec = nullptr;
  };

  // The entry for exactly this text and kind, or nullptr.
  const Hit* find(std::string_view text, SpecKind kind) const {
    if (text.empty() || text.size() > kMaxText) return nullptr;
    const Entry& e = entries_[index(text)];
    if (e.size != text.size() || e.kind != kind) return nullptr;
    for (size_t i = 0; i < text.size(); ++i) {
      if (e.text[i] != text[i]) return nullptr;
    }
    return &e.hit;
  }
  // Replaces whatever shared the text's place; longer texts are not kept.
  void remember(std::string_view text, SpecKind kind, Hit hit) {
    if (text.empty() || text.size() > kMaxText) return;
    Entry& e = entries_[index(text)];
    e.size = static_cast<uint8_t>(text.size());
    e.kind = kind;
    for (size_t i = 0; i < text.size(); ++i) e.text[i] = text[i];
    e.hit = hit;
  }
  void clear() {
    for (Entry& e : entries_) e.size = 0;
  }

 private:
  static constexpr size_t kEntries = 16;
  static constexpr size_t kMaxText = 46;  // an entry is one cache line
  struct Entry {
    uint8_t size = 0;  // 0: empty
    SpecKind kind = SpecKind::Gate;
    char text[kMaxText];
    Hit hit;
  };
  // A few bytes and the length place a text; a clash only costs a probe.
  static size_t index(std::string_view t) {
    const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(t[i])); };
    return (t.size() * 7 + at(0) * 31 + at(t.size() / 2) * 5 + at(t.size() - 1)) % kEntries;
  }
  std::array<Entry, kEntries> entries_{};
};

}  // namespace tavrilo::eval
