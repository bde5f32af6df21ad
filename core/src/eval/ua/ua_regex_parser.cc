#include "eval/ua/ua_regex_parser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>
#include <re2/filtered_re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tavrilo::eval {

namespace {

// Groups $1..$9 are all a replacement can name; group 0 is the whole match.
constexpr int kMaxGroups = 10;
// Bounds the backtracking of a PCRE2 expression on hostile input.
constexpr uint32_t kPcre2MatchLimit = 200000;
constexpr uint32_t kPcre2DepthLimit = 10000;
constexpr int64_t kRe2MaxMem = 64 << 20;

using Groups = std::array<std::optional<std::string_view>, kMaxGroups>;

RE2::Options re2_options(bool case_insensitive) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // byte semantics, like PCRE2 without UTF
  o.set_log_errors(false);
  o.set_max_mem(kRe2MaxMem);
  o.set_case_sensitive(!case_insensitive);
  return o;
}

bool flag_i(const UaRegexEntry& e) {
  return e.regex_flag != nullptr && std::string_view(e.regex_flag).find('i') != std::string_view::npos;
}

// Match data for ten groups, one per thread: a pattern with more groups
// still matches (pcre2_match returns 0) and $1..$9 are all we read.
class MatchData {
 public:
  MatchData() : md_(pcre2_match_data_create(kMaxGroups, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md_); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* get() const { return md_; }

 private:
  pcre2_match_data* md_;
};

// One compiled expression of the set.
class Matcher {
 public:
  Matcher() = default;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher() {
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
  }

  bool compile(const UaRegexEntry& e, std::string& error) {
    entry_ = &e;
    int err = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = flag_i(e) ? PCRE2_CASELESS : 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(e.regex), PCRE2_ZERO_TERMINATED, options,
                          &err, &offset, nullptr);
    if (code_ == nullptr) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(err, buf, sizeof buf);
      error = std::string("cannot compile '") + e.regex + "': " + reinterpret_cast<char*>(buf);
      return false;
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // the interpreter serves if JIT is unavailable
    context_ = pcre2_match_context_create(nullptr);
    if (context_ == nullptr) {
      error = "out of memory";
      return false;
    }
    pcre2_set_match_limit(context_, kPcre2MatchLimit);
    pcre2_set_depth_limit(context_, kPcre2DepthLimit);
    uint32_t captures = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures);
    groups_ = static_cast<int>(std::min<uint32_t>(captures + 1, kMaxGroups));
    return true;
  }

  const UaRegexEntry& entry() const { return *entry_; }

  // Errors (the match limit included) count as no match.
  bool match(std::string_view text, Groups& groups) const {
    thread_local MatchData data;
    pcre2_match_data* md = data.get();
    auto run = [&](uint32_t opts) {
      return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, opts,
                         md, context_);
    };
    int rc = run(0);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
    if (rc < 0) return false;
    groups.fill(std::nullopt);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    int n = std::min<int>(kMaxGroups, static_cast<int>(pcre2_get_ovector_count(md)));
    n = std::min(n, groups_);
    for (int i = 0; i < n; ++i)
      if (ov[2 * i] != PCRE2_UNSET) groups[i] = text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    return true;
  }

 private:
  const UaRegexEntry* entry_ = nullptr;
  int groups_ = 1;  // capture groups + the whole match
  pcre2_code* code_ = nullptr;
  pcre2_match_context* context_ = nullptr;
};

// Replaces $1..$9 with the groups (an unmatched group gives nothing).
std::string substitute(std::string_view repl, const Groups& g) {
  std::string out;
  out.reserve(repl.size() + 16);
  for (size_t i = 0; i < repl.size(); ++i) {
    if (repl[i] == '$' && i + 1 < repl.size() && repl[i + 1] >= '1' && repl[i + 1] <= '9') {
      const auto& grp = g[repl[i + 1] - '0'];
      if (grp) out.append(*grp);
      ++i;
    } else {
      out.push_back(repl[i]);
    }
  }
  return out;
}

std::string_view trim_space(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The replacement when the entry has one, else capture group `group`;
// empty results are absent.
std::optional<std::string> pick(const char* repl, const Groups& g, int group) {
  std::string v;
  if (repl != nullptr) {
    v = substitute(repl, g);
  } else if (g[group]) {
    v = std::string(*g[group]);
  }
  std::string_view t = trim_space(v);
  if (t.empty()) return std::nullopt;
  if (t.size() != v.size()) return std::string(t);
  return v;
}

}  // namespace

// The expressions of one section, in order, with a literal prefilter: RE2
// derives from each expression the lowercase strings that any match must
// contain, so one pass of a literal set over the text leaves a handful of
// candidates. Expressions RE2 cannot analyse are always candidates.
class UaRegexParser::MatcherList {
 public:
  static std::unique_ptr<MatcherList> build(const UaRegexEntry* entries, size_t count,
                                            std::string& error) {
    auto list = std::unique_ptr<MatcherList>(new MatcherList(count));
    for (size_t i = 0; i < count; ++i) {
      const UaRegexEntry& e = entries[i];
      if (!list->matchers_[i].compile(e, error)) return nullptr;
      int id = -1;
      if (list->filter_.Add(e.regex, re2_options(flag_i(e)), &id) == RE2::NoError) {
        list->filter_to_entry_.push_back(i);
      } else {
        list->always_.push_back(i);
      }
    }
    if (!list->filter_to_entry_.empty()) {
      std::vector<std::string> atoms;
      list->filter_.Compile(&atoms);
      RE2::Options o = re2_options(true);
      list->atoms_ = std::make_unique<RE2::Set>(o, RE2::UNANCHORED);
      for (const std::string& a : atoms) {
        if (list->atoms_->Add(RE2::QuoteMeta(a), nullptr) < 0) {
          error = "cannot add prefilter string '" + a + "'";
          return nullptr;
        }
      }
      if (!list->atoms_->Compile()) {
        error = "cannot compile the prefilter";
        return nullptr;
      }
    }
    return list;
  }

  // The first entry that matches, with its groups; null when none does.
  const Matcher* first_match(std::string_view text, Groups& groups) const {
    // Scratch space reused by each thread's parses.
    thread_local std::vector<int> candidates, hits;
    candidates.clear();
    hits.clear();
    if (atoms_) {
      RE2::Set::ErrorInfo info{};
      if (!atoms_->Match(re2::StringPiece(text.data(), text.size()), &hits, &info) &&
          info.kind != RE2::Set::kNoError)
        return scan_all(text, groups);  // prefilter out of memory: try every entry
      filter_.AllPotentials(hits, &candidates);
      for (int& c : candidates) c = static_cast<int>(filter_to_entry_[c]);
    }
    candidates.insert(candidates.end(), always_.begin(), always_.end());
    std::sort(candidates.begin(), candidates.end());
    for (int c : candidates)
      if (matchers_[c].match(text, groups)) return &matchers_[c];
    return nullptr;
  }

 private:
  explicit MatcherList(size_t count) : matchers_(count), filter_(kMinAtomLength) {}

  const Matcher* scan_all(std::string_view text, Groups& groups) const {
    for (const Matcher& m : matchers_)
      if (m.match(text, groups)) return &m;
    return nullptr;
  }

  // Shorter required strings would pass almost every text.
  static constexpr int kMinAtomLength = 3;

  std::vector<Matcher> matchers_;
  re2::FilteredRE2 filter_;
  std::vector<size_t> filter_to_entry_;  // filter id -> entry index
  std::vector<int> always_;              // entries without a prefilter
  std::unique_ptr<RE2::Set> atoms_;
};

std::string UaRegexMatch::version_text() const {
  std::string out;
  out.append(major ? *major : "0").push_back('.');
  out.append(minor ? *minor : "0").push_back('.');
  out.append(patch ? *patch : "0");
  return out;
}

UaRegexParser::BuildResult UaRegexParser::build(const UaRegexSet& set) {
  BuildResult r;
  auto ua = MatcherList::build(set.user_agent_parsers, set.user_agent_parser_count, r.error);
  if (!ua) return r;
  auto os = MatcherList::build(set.os_parsers, set.os_parser_count, r.error);
  if (!os) return r;
  r.parser.reset(new UaRegexParser(std::move(ua), std::move(os)));
  return r;
}

UaRegexParser::UaRegexParser(std::unique_ptr<MatcherList> ua, std::unique_ptr<MatcherList> os)
    : ua_(std::move(ua)), os_(std::move(os)) {}

UaRegexParser::~UaRegexParser() = default;

namespace {

UaRegexMatch resolve(const UaRegexParser::MatcherList& list, std::string_view text) {
  UaRegexMatch m;
  Groups g;
  const Matcher* hit = list.first_match(text, g);
  if (hit == nullptr) return m;
  const UaRegexEntry& e = hit->entry();
  if (auto family = pick(e.family_replacement, g, 1)) m.family = std::move(*family);
  m.major = pick(e.v1_replacement, g, 2);
  m.minor = pick(e.v2_replacement, g, 3);
  m.patch = pick(e.v3_replacement, g, 4);
  m.patch_minor = pick(e.v4_replacement, g, 5);
  return m;
}

}  // namespace

UaRegexMatch UaRegexParser::parse_user_agent(std::string_view ua) const { return resolve(*ua_, ua); }
UaRegexMatch UaRegexParser::parse_os(std::string_view ua) const { return resolve(*os_, ua); }


}  // namespace tavrilo::eval
