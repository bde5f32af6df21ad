/*
 * Keeps texts as shared entries behind InternedString handles, and supplies the table keys, shard
 * count and per-thread read sections of intern_detail. A text is hashed, looked up in the string
 * store and copied into a new entry only on a miss, while unshared() skips the lookup. A thread
 * claims a section from one global list and gives it back when it ends, and wait_for_readers walks
 * that same list to let reads in progress finish.
 */
#include "values/interned_string.h"

#include <atomic>
#include <new>
#include <random>
#include <thread>

namespace tavrilo {

namespace intern_detail {

TableKeys random_table_keys() {
  std::random_device rd;
  auto draw = [&] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
  return TableKeys{draw(), draw()};
}

// A power of two at least four times the CPU count: 6 CPUs give 24, rounded up to 32. An unknown
// count, reported as 0, is treated as one CPU and gives 4.
size_t shard_count() {
  size_t cpus = std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 1;
  size_t n = 1;
  while (n < 4 * cpus) n <<= 1;
  return n;
}

namespace {

// Every read section ever made; the list only grows (at most one section per
// thread alive at once).
std::atomic<ReadSection*> g_sections{nullptr};

// Gives the thread's section back when the thread ends.
struct SectionOwner {
  ReadSection* section = nullptr;
  ~SectionOwner() {
    if (section == nullptr) return;
    // Cleared before the section is given back, since another thread may claim it right after the
    // store below.
    t_section = nullptr;
    section->taken.store(false, std::memory_order_release);
  }
};
thread_local SectionOwner t_owner;
thread_local bool t_torn_down = false;
struct TornDownMark {
  ~TornDownMark() { t_torn_down = true; }
};

}  // namespace

// Reuses a section given back by an ended thread, else adds a new one to the list. Returns null
// once this thread's TornDownMark has been destroyed, so callers must handle null.
ReadSection* claim_section() {
  if (t_torn_down) return nullptr;
  thread_local TornDownMark mark;  // constructed before t_owner's section is set
  (void)mark;
  ReadSection* found = nullptr;
  for (ReadSection* r = g_sections.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    bool free = false;
    if (!r->taken.load(std::memory_order_relaxed) &&
        r->taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
      found = r;
      break;
    }
  }
  if (found == nullptr) {
    found = new ReadSection();  // never freed: waiting writers walk the list
    // Marked taken before it is published, so no other thread can claim it from the list.
    found->taken.store(true, std::memory_order_relaxed);
    ReadSection* head = g_sections.load(std::memory_order_relaxed);
    // A failed exchange reloads head, so next has to be set again on each try.
    do {
      found->next = head;
    } while (!g_sections.compare_exchange_weak(head, found, std::memory_order_release, std::memory_order_relaxed));
  }
  t_owner.section = found;
  t_section = found;
  return found;
}

// An odd seq marks a read in progress and an even one is skipped. A section seen at 7 is waited on
// only until the number changes; a later read at 9 does not prolong the wait.
void wait_for_readers() {
  for (ReadSection* r = g_sections.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    const uint64_t seen = r->seq.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) continue;
    for (int spins = 0; r->seq.load(std::memory_order_acquire) == seen; ++spins) {
      if (spins >= 64) std::this_thread::yield();
    }
  }
}

}  // namespace intern_detail

const StringEntry* StringEntry::make(std::string_view text) {
  // One block holds the entry, then the bytes, then a terminating zero, which the length leaves
  // out.
  void* mem = ::operator new(sizeof(StringEntry) + text.size() + 1);
  auto* e = new (mem) StringEntry(text.size());
  char* bytes = reinterpret_cast<char*>(e + 1);
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  return e;
}

void StringEntry::destroy(const StringEntry* e) {
  e->~StringEntry();
  ::operator delete(const_cast<StringEntry*>(e));
}

InternedString InternedString::intern_str(std::string_view text) {
  return intern_hashed(text, InternedStore::hash_str(text));
}

// The hash must be hash_str(text), because handle equality rejects differing hashes before it
// looks at the texts.
InternedString InternedString::intern_hashed(std::string_view text, uint64_t h) {
  const StringEntry* e =
      InternedStore::strings().get_or_insert(h, text, [&] { return StringEntry::make(text); });
  InternedString s;
  s.static_text_ = nullptr;
  s.word_ = reinterpret_cast<uintptr_t>(e);
  s.hash_ = h;
  return s;
}

InternedString InternedString::unshared(std::string_view text) {
  InternedString s;
  s.static_text_ = nullptr;
  s.word_ = reinterpret_cast<uintptr_t>(StringEntry::make(text));
  s.hash_ = InternedStore::hash_str(text);
  return s;
}

std::optional<uint32_t> InternedString::parse_u32(const std::optional<InternedString>& s) {
  if (!s) return std::nullopt;
  std::string_view t = s->as_str();
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v stays below 2^32 before the next multiplication and cannot
    // overflow 64 bits, however long the text is.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

void InternedString::release() {
  if (static_text_ != nullptr) return;
  // Read first, because become_empty() overwrites the word that holds the entry pointer.
  const StringEntry* e = entry();
  become_empty();
  InternedStore::strings().release(e);
}

}  // namespace tavrilo
