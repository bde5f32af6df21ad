#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "values/interned_store.h"
#include "base/text_hash.h"

namespace tavrilo {

// A shared text of the string store: the count, the length and the bytes in
// one allocation.
class StringEntry : public InternEntry {
 public:
  static const StringEntry* make(std::string_view text);
  static void destroy(const StringEntry* e);
  std::string_view intern_text() const { return {data(), size_}; }

 private:
  explicit StringEntry(size_t size) : size_(size) {}
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  size_t size_;
};

template <>
struct InternEntryTraits<StringEntry> {
  static void destroy(const StringEntry* e) { StringEntry::destroy(e); }
};

// The process-wide intern stores. The string store lives here; the stores of
// return values and evaluator values are InternStore<their entry>::global().
class InternedStore {
 public:
  // The length-prefixed text hash carried by every handle.
  static constexpr uint64_t hash_str(std::string_view text) { return text_hash::intern_hash(text); }
  static InternStore<StringEntry>& strings() { return InternStore<StringEntry>::global(); }
};

// A handle to an interned text, three words: (static text pointer, length,
// hash) for a static text, or (0, shared entry, hash) for a shared one.
// Equality compares texts; hashing uses the stored hash only.
class InternedString {
 public:
  // The empty text (static form).
  constexpr InternedString() noexcept : static_text_(""), word_(0), hash_(kEmptyHash) {}

  // Interns `text`; the store copies it only when it creates the entry.
  static InternedString from_str(std::string text) { return intern_str(text); }
  static InternedString intern_str(std::string_view text);
  // intern_str() for a caller that has the text's hash_str() already.
  static InternedString intern_hashed(std::string_view text, uint64_t hash);
  // A handle to its own copy of `text`, kept apart from the store: for a text
  // that appears once (a salt, an ID), which no store lookup would find. It
  // reads, hashes and compares like the interned copy; its copies share it,
  // and the last one frees it.
  static InternedString unshared(std::string_view text);
  // A text that lives for the whole process (a literal); nothing is counted.
  static InternedString from_static(std::string_view text) noexcept {
    return InternedString(text.data(), text.size(), InternedStore::hash_str(text));
  }

  InternedString(const InternedString& o) noexcept
      : static_text_(o.static_text_), word_(o.word_), hash_(o.hash_) {
    if (static_text_ == nullptr) entry()->add_ref();
  }
  InternedString(InternedString&& o) noexcept
      : static_text_(o.static_text_), word_(o.word_), hash_(o.hash_) {
    o.become_empty();
  }
  InternedString& operator=(const InternedString& o) noexcept {
    if (this != &o) {
      InternedString copy(o);
      swap(copy);
    }
    return *this;
  }
  InternedString& operator=(InternedString&& o) noexcept {
    if (this != &o) {
      release();
      static_text_ = o.static_text_;
      word_ = o.word_;
      hash_ = o.hash_;
      o.become_empty();
    }
    return *this;
  }
  ~InternedString() { release(); }

  std::string_view as_str() const {
    return static_text_ != nullptr ? std::string_view(static_text_, word_) : entry()->intern_text();
  }
  // A copy of the empty text.
  static InternedString empty() noexcept { return InternedString(); }
  // An optional text read as an unsigned 32-bit decimal: an optional "+",
  // then digits only, at most 4294967295.
  static std::optional<uint32_t> parse_u32(const std::optional<InternedString>& s);
  static std::optional<std::string_view> as_str_optional(const std::optional<InternedString>& s) {
    if (!s) return std::nullopt;
    return s->as_str();
  }
  uint64_t hash() const { return hash_; }
  bool is_static() const { return static_text_ != nullptr; }
  // True when both handles hold the same shared entry.
  bool same_entry(const InternedString& o) const {
    return static_text_ == nullptr && o.static_text_ == nullptr && word_ == o.word_;
  }
  std::string to_string() const { return std::string(as_str()); }

  // For a cache that hands out many copies of one handle, so that threads
  // copying one text do not all write its shared count: reserve_copies(n)
  // takes n more references at once, copy_reserved() makes a copy that uses
  // one of them, and release_reserved(k) gives back k left unused. The
  // handle must stay alive while any reserved reference is unused.
  void reserve_copies(int64_t n) const {
    if (static_text_ == nullptr) entry()->add_refs(n);
  }
  InternedString copy_reserved() const { return InternedString(static_text_, word_, hash_); }
  void release_reserved(int64_t n) const {
    if (static_text_ == nullptr && n > 0) entry()->drop_refs(n);
  }

  // Releases the handle now; it becomes the empty static form, so a second
  // release does nothing.
  void release();

  void swap(InternedString& o) noexcept {
    std::swap(static_text_, o.static_text_);
    std::swap(word_, o.word_);
    std::swap(hash_, o.hash_);
  }

  friend bool operator==(const InternedString& a, const InternedString& b) {
    if (a.hash_ != b.hash_) return false;  // equal texts have equal hashes
    if (a.same_entry(b)) return true;
    return a.as_str() == b.as_str();
  }
  friend bool operator==(const InternedString& a, std::string_view b) { return a.as_str() == b; }
  friend bool operator<(const InternedString& a, const InternedString& b) {
    return a.as_str() < b.as_str();
  }

  static constexpr uint64_t kEmptyHash = text_hash::intern_hash("");

 private:
  constexpr InternedString(const char* text, size_t len, uint64_t hash) noexcept
      : static_text_(text), word_(len), hash_(hash) {}
  const StringEntry* entry() const { return reinterpret_cast<const StringEntry*>(word_); }
  void become_empty() {
    static_text_ = "";
    word_ = 0;
    hash_ = kEmptyHash;
  }

  const char* static_text_;
  uintptr_t word_;
  uint64_t hash_;
};

static_assert(sizeof(InternedString) == 24, "three words");

// Hasher for maps keyed by InternedString: feeds only the stored hash.
struct InternedStringHash {
  size_t operator()(const InternedString& s) const { return static_cast<size_t>(s.hash()); }
};

}  // namespace tavrilo

template <>
struct std::hash<tavrilo::InternedString> {
  size_t operator()(const tavrilo::InternedString& s) const { return static_cast<size_t>(s.hash()); }
};
