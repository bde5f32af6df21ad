/*
 * Turns a user-agent string into an OS or browser name or version without regular expressions.
 * get_text checks the field, then Tokenizer::run walks the string through a four-piece PieceWindow
 * and fills a UaTokens with an ordered token list, flags and two possible early decisions,
 * os_candidate and browser_candidate. parse_os and parse_browser return their candidate when there
 * is one, and otherwise fall back to the tokens and then the flags. Tokens hold views, so the
 * user-agent text must outlive the UaTokens and the parts made from it; get_text copies its result
 * into a string before returning.
 */
#include "eval/ua/first_party_ua_parser.h"

#include <algorithm>
#include <cstring>

#include "base/logging_utils.h"

namespace tavrilo::eval {

// Capacity starts at the 32 inline slots and doubles when full, so the 33rd token moves the list
// to a heap block of 64.
void UaTokenList::push_back(const UaToken& t) {
  if (size_ == capacity_) {
    size_t cap = capacity_ * 2;
    auto* grown = new UaToken[cap];
    // data() still points at the old storage here, so the copy must come before heap_ is freed and
    // replaced. On the first growth heap_ is null and delete[] does nothing.
    std::copy(data(), data() + size_, grown);
    delete[] heap_;
    heap_ = grown;
    capacity_ = cap;
  }
  UaToken* d = heap_ ? heap_ : reinterpret_cast<UaToken*>(inline_);
  // Placement new is needed because the inline slots are raw bytes in which no UaToken exists yet.
  new (d + size_) UaToken(t);
  ++size_;
}

namespace {

using std::string_view;
using OptView = std::optional<string_view>;

constexpr bool is_trim_char(char c) {
  return c == '"' || c == '(' || c == ')' || c == '+' || c == ',' || c == ';' || c == '_';
}

// Strips these characters from both ends only, so "(Macintosh" becomes "Macintosh" while "10_15_7"
// keeps its underscores. A piece made up of nothing else becomes empty.
string_view trim(string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_trim_char(s[b])) ++b;
  while (e > b && is_trim_char(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Comparisons with literals of known length, so the compiler inlines them.
template <size_t N>
bool eq(string_view s, const char (&lit)[N]) {
  // The length test comes first so that s[0] is not read from an empty view.
  return s.size() == N - 1 && s[0] == lit[0] && std::memcmp(s.data(), lit, N - 1) == 0;
}
template <size_t N>
bool starts_with(string_view s, const char (&lit)[N]) {
  return s.size() >= N - 1 && s[0] == lit[0] && std::memcmp(s.data(), lit, N - 1) == 0;
}

bool has_crawler(string_view s) {
  for (size_t i = 0; i + 7 <= s.size(); ++i)
    if (s[i] == 'c' && std::memcmp(s.data() + i + 1, "rawler", 6) == 0) return true;
  return false;
}

// contains "Bot", "bot", "crawler" or "Crawler", in one pass.
bool looks_like_bot(string_view s) {
  const size_t n = s.size();
  for (size_t i = 0; i + 3 <= n; ++i) {
    const char c = s[i];
    if ((c == 'B' || c == 'b') && s[i + 1] == 'o' && s[i + 2] == 't') return true;
    // The loop bound only guarantees three bytes, so the seven-byte word needs its own length
    // check.
    if ((c == 'c' || c == 'C') && i + 7 <= n && std::memcmp(s.data() + i + 1, "rawler", 6) == 0)
      return true;
  }
  return false;
}


// Folds an empty version into none, so "Foo/" counts as having no version.
OptView present(string_view s) { return s.empty() ? OptView{} : OptView{s}; }

// A window over the next four pieces of the user agent, split at ' ' and ';'.
// Pieces are kept trimmed; an empty view means the piece is absent.
class PieceWindow {
 public:
  explicit PieceWindow(string_view ua) : ua_(ua) {
    while (count_ < 4 && fill_one()) {
    }
  }

  [[nodiscard]] bool empty() const { return count_ == 0; }
  // Slots at or past count_ may still hold views of pieces already shifted out, so such reads give
  // an empty view instead.
  [[nodiscard]] string_view t(size_t i) const { return i < count_ ? slot_[i] : string_view{}; }

  // Drops n pieces and refills after each one, so the window stays full until the text runs out. n
  // may exceed what is left; the loop stops when the window is empty.
  void consume(size_t n) {
    for (; n > 0 && count_ > 0; --n) {
      slot_[0] = slot_[1];
      slot_[1] = slot_[2];
      slot_[2] = slot_[3];
      --count_;
      fill_one();
    }
  }

 private:
  // Appends the next piece; count_ must be below 4 on entry. Adjacent separators give an empty
  // piece that still takes a slot: "iPhone; CPU" yields "iPhone", "" and "CPU".
  bool fill_one() {
    if (done_) return false;
    size_t end = pos_;
    while (end < ua_.size() && ua_[end] != ' ' && ua_[end] != ';') ++end;
    string_view piece;
    // The text after the last separator is a piece too, even when empty, and done_ stops it from
    // being delivered twice. pos_ never passes ua_.size(), so substr stays in range.
    if (end == ua_.size()) {
      piece = ua_.substr(pos_);
      done_ = true;
    } else {
      piece = ua_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    slot_[count_++] = trim(piece);
    return true;
  }

  string_view ua_;
  size_t pos_ = 0;
  bool done_ = false;
  size_t count_ = 0;
  string_view slot_[4];
};

class Tokenizer {
 public:
  explicit Tokenizer(UaTokens& out) : out_(out) {}

  void add(string_view name, OptView version = {}) { out_.tokens.push_back({name, version}); }

  // A token with a version also becomes the OS candidate, but only if there is none yet: "Windows
  // Phone 10.0; Android 4.2.1" stays Windows Phone.
  void add_os(string_view name, OptView version = {}) {
    add(name, version);
    if (version && !out_.os_candidate) out_.os_candidate = UaToken{name, version};
  }

  // Unlike the OS, the last browser with a version wins and replaces an earlier candidate, even
  // one left by set_bot.
  void add_browser(string_view name, OptView version) {
    add(name, version);
    if (version) out_.browser_candidate = UaToken{name, version};
  }

  // The first bot takes the browser candidate even without a version; the flag turns later calls
  // into no-ops.
  void set_bot(string_view name, OptView version = {}) {
    if (out_.bot) return;
    out_.bot = true;
    out_.browser_candidate = UaToken{name, version};
  }

  // Called for browser names that exist on iOS only, when the agent claims to be a Mac. The Mac
  // version is dropped, so the OS version then reads "0.0.0".
  void mac_to_ios() {
    if (out_.os_candidate && eq(out_.os_candidate->name, "Mac OS X"))
      out_.os_candidate = UaToken{"iOS", std::nullopt};
  }

  // "iPad3,1" -> ("iPad", "3,1"): the text up to the next occurrence, trimmed.
  void add_device(string_view t0, string_view prefix) {
    string_view rest = t0.substr(prefix.size());
    // find returns npos when the prefix does not recur, and substr then takes the whole rest. A
    // bare "iPad" leaves an empty rest and so no version.
    string_view v = trim(rest.substr(0, rest.find(prefix)));
    add(prefix, present(v));
  }

  void name_version(string_view t0);
  void run(string_view ua);

 private:
  UaTokens& out_;
};

void Tokenizer::name_version(string_view t0) {
  string_view name = t0;
  OptView version;
  size_t sep = 0;
  while (sep < t0.size() && t0[sep] != '/' && t0[sep] != ';' && t0[sep] != ':') ++sep;
  if (sep < t0.size()) {
    string_view before = trim(t0.substr(0, sep));
    // With nothing before the separator the whole piece stays as the name, so name[0] below can be
    // read.
    if (!before.empty()) name = before;
    version = present(trim(t0.substr(sep + 1)));
  }
  UaTokens& o = out_;
  // The exact names first, by first letter. None of them looks like a bot,
  // so checking Mobile, Safari and CFNetwork here too keeps the rule order.
  switch (name[0]) {
    case 'K':
      if (eq(name, "Kindle")) {
        if (version) {
          // An OS found earlier is kept, while the browser candidate is overwritten.
          if (!o.os_candidate) o.os_candidate = UaToken{"Kindle", version};
          o.browser_candidate = UaToken{"Kindle", version};
        }
        return add("Kindle", version);
      }
      break;
    case 'F':
      if (eq(name, "FxiOS")) return add_browser("Firefox iOS", version);
      break;
    case 'E':
      if (eq(name, "EdgiOS")) {
        mac_to_ios();
        return add_browser("Edge Mobile", version);
      }
      // Edge, like Opera below, is added as a plain token and not as a candidate, because
      // parse_browser picks the mobile or desktop name from a flag that a later piece may still
      // set.
      if (eq(name, "Edg") || eq(name, "Edge")) return add("Edge", version);
      if (eq(name, "Electron")) return add_browser(name, version);
      break;
    case 'C':
      if (eq(name, "CriOS")) {
        o.ios = true;
        mac_to_ios();
        return add_browser("Chrome Mobile iOS", version);
      }
      if (eq(name, "ChatGPT-User")) return add_browser(name, version);
      if (eq(name, "CFNetwork")) {
        // No token is stored, so in "MyApp/1.2 CFNetwork/1490" the first token is the app, which
        // parse_browser then reports.
        o.cfnetwork = true;
        o.ios = true;
        return;
      }
      break;
    case 'G':
      if (eq(name, "GSA")) return add_browser("Google", version);
      break;
    case 'Y':
      if (eq(name, "YisouSpider")) return add_browser("YisouSpider", version);
      break;
    case 'O':
      if (eq(name, "OPR")) return add("Opera", version);
      if (eq(name, "OAI-SearchBot")) return add_browser(name, version);
      break;
    case 'S':
      if (eq(name, "SamsungBrowser")) return add_browser("Samsung Internet", version);
      if (eq(name, "Safari")) {
        o.safari = true;
        return add("Safari", version);
      }
      break;
    case 'H':
      if (eq(name, "HuaweiBrowser")) {
        o.huawei = true;
        return add("HuaweiBrowser", version);
      }
      break;
    case 'N':
      if (eq(name, "NX")) return add_browser("NetFront NX", version);
      break;
    case 'I':
      if (eq(name, "IEMobile")) return add_browser("IE Mobile", version);
      break;
    case 'M':
      if (eq(name, "Mobile")) {
        o.mobile = true;
        return add("Mobile", version);
      }
      break;
    default:
      break;
  }
  // The bot words match anywhere in the name: "Googlebot/2.1" makes Googlebot the browser
  // candidate with version 2.1.
  if (looks_like_bot(name)) return set_bot(name, version);
  // Catches a URL that contains "crawler". The token is dropped and only the flag stays, which
  // parse_browser consults after the name tokens.
  if (version && has_crawler(*version)) {
    o.crawler = true;
    return;
  }
  if (eq(name, "OculusBrowser")) {
    // Replaces an OS candidate found earlier, which add_os would not do.
    o.os_candidate = UaToken{"Android", std::nullopt};
    return;
  }
  add(name, version);
}

// The fixed rules are tried in order; each needs t0 to start with a given
// letter and to be at least three bytes long, so dispatching on the first
// letter (shorter pieces are noise) keeps that order while skipping rules
// that cannot match.
void Tokenizer::run(string_view ua) {
  PieceWindow w(ua);
  UaTokens& o = out_;
  while (!w.empty()) {
    const string_view t0 = w.t(0);
    // The followers t1 to t3 are not filtered by length, so rules that look ahead still see short
    // words such as "OS" and "NT".
    if (t0.size() < 3) {  // absent or noise
      w.consume(1);
      continue;
    }
    const string_view t1 = w.t(1), t2 = w.t(2), t3 = w.t(3);
    // take_version: a piece that starts with a digit; counted into `n`.
    size_t n = 1;
    // For "iPhone OS 17_0" the rule sets n to 2 and take raises it to 3, so the version is not
    // scanned again as a token. A rejected piece leaves n unchanged.
    auto take = [&n](string_view t) -> OptView {
      if (t.empty() || !is_digit(t[0])) return std::nullopt;
      ++n;
      return t;
    };
    bool handled = true;
    switch (t0[0]) {
      case 'A':
        if (starts_with(t0, "AppleTV")) {
          add("ATV OS X");
          n = 2;
        } else if (starts_with(t0, "Apple-iPhone7C2")) {
          o.ios = true;
          add("iPhone");
        } else if (eq(t0, "Android")) {
          add_os("Android", take(t1));
        } else if (eq(t0, "AdsBot-Google-Mobile")) {
          set_bot("AdsBot-Google");
        } else {
          handled = false;
        }
        break;
      case 'l':
        if (eq(t0, "like")) {
          // Skips all of "like Mac OS X", which iPhone and iPad agents carry; otherwise the Mac
          // rule would set the mac flag for them.
          if (eq(t1, "Mac") && eq(t2, "OS")) n = 4;
        } else if (eq(t0, "linux")) {
          o.linux_flag = true;
          add("Linux");
        } else {
          handled = false;
        }
        break;
      case 'M':
        if (eq(t0, "Mac") && eq(t1, "OS")) {
          o.mac = true;
          // For "Mac OS X 10_15_7" the words count 3 and take makes it 4, the whole window.
          n = 3;
          add_os("Mac OS X", take(eq(t2, "X") ? t3 : t2));
        } else if (eq(t0, "MSIE")) {
          add_browser("IE", take(t1));
        } else if (eq(t0, "Mobile")) {
          o.mobile = true;
          add("Mobile");
        } else {
          handled = false;
        }
        break;
      case 'i':
        if (eq(t0, "iOS")) {
          n = 2;
          add_os("iOS", take(t1));
          o.ios = true;
        } else if (eq(t0, "iPhone") && eq(t1, "OS")) {
          n = 2;
          add_os("iOS", take(t2));
        } else if (eq(t0, "iPadOS")) {
          n = 2;
          add_os("iOS", take(t1));
          o.ios = true;
        } else if (starts_with(t0, "iPad")) {
          // The exact "iPadOS" and "iPhone" "OS" tests have to come before these prefix tests,
          // which would match them too.
          o.ios = true;
          add_device(t0, "iPad");
        } else if (starts_with(t0, "iPhone")) {
          o.ios = true;
          add_device(t0, "iPhone");
        } else {
          handled = false;
        }
        break;
      case 'C':
        if (eq(t0, "CPU") && eq(t1, "OS")) {
          n = 2;
          // Uses add, not add_os: "CPU OS 16_5" counts as iOS only with the ios flag, which
          // parse_os checks once the whole agent has been read.
          add("CPU OS", take(t2));
        } else if (eq(t0, "CrOS")) {
          // For "CrOS x86_64 14541.0.0" the first take rejects the architecture, n becomes 2 to
          // skip it, and the second take returns 14541.0.0 with n at 3.
          OptView v = take(t1);
          if (!v) {
            n = 2;
            v = take(t2);
          }
          add_os("Chrome OS", v);
        } else if (eq(t0, "CrKey")) {
          add_os("Chromecast");
        } else {
          handled = false;
        }
        break;
      case 'P':
        if (eq(t0, "PlayStation")) {
          o.playstation = true;
          add("PlayStation");
        } else {
          handled = false;
        }
        break;
      case 'W':
        if (eq(t0, "Windows") && eq(t1, "Phone")) {
          n = 2;
          add_os("Windows Phone", take(t2));
        } else if (starts_with(t0, "Windows")) {
          o.windows = true;
          OptView v;
          if (eq(t1, "NT")) {
            v = take(t2);
            // Covers "Windows", "NT" and the number. Without a number n stays 1, and "NT" is later
            // dropped as too short.
            if (v) n = 3;
          } else if (starts_with(t1, "XP")) {
            n = 2;
            v = "XP";
          } else {
            v = take(t1);
          }
          add_os("Windows", v);
        } else {
          handled = false;
        }
        break;
      case 'Y':
        if (eq(t0, "Yahoo!") && eq(t1, "Slurp")) {
          add("Yahoo! Slurp");
          n = 2;
        } else {
          handled = false;
        }
        break;
      case 'R':
        if (eq(t0, "Red") && eq(t1, "Hat")) {
          add_os("Red Hat");
          n = 2;
        } else if (eq(t0, "Radius") && eq(t1, "Compilance") && eq(t2, "Bot")) {
          // n stays 1, so the other two words are scanned again; "Bot" then changes nothing
          // because set_bot has already fired.
          set_bot("Radius Compilance Bot");
        } else {
          handled = false;
        }
        break;
      case 'U':
        if (eq(t0, "Ubuntu")) {
          add_os("Ubuntu", take(t1));
        } else if (eq(t0, "Uptime") && eq(t1, "Monitoring") && eq(t2, "Bot")) {
          set_bot("Uptime Monitoring Bot");
        } else {
          handled = false;
        }
        break;
      case 'L':
        if (eq(t0, "Linux")) {
          o.linux_flag = true;
          add("Linux");
        } else {
          handled = false;
        }
        break;
      case 'N':
        if (eq(t0, "Nintendo") && eq(t1, "3DS")) {
          add("NetFront NX");
          n = 2;
        } else {
          handled = false;
        }
        break;
      case 'B':
        if (eq(t0, "Better") && eq(t1, "Uptime") && eq(t2, "Bot")) {
          set_bot("Better Uptime Bot");
        } else {
          handled = false;
        }
        break;
      default:
        handled = false;
    }
    if (!handled) name_version(t0);
    // n is at least 1, so each round uses up a piece and the loop ends.
    w.consume(n);
  }
}

enum class Field { kOsName, kOsVersion, kBrowserName, kBrowserVersion, kUnsupported };

Field field_of(string_view f) {
  if (eq(f, "os_name") || eq(f, "osname")) return Field::kOsName;
  if (eq(f, "os_version") || eq(f, "osversion")) return Field::kOsVersion;
  if (eq(f, "browser_name") || eq(f, "browsername")) return Field::kBrowserName;
  if (eq(f, "browser_version") || eq(f, "browserversion")) return Field::kBrowserVersion;
  return Field::kUnsupported;
}

// The reported name and the token's name can differ: "Yandex Browser" comes from a YaBrowser
// token, and extract_version applies its rules by the token's name.
UaParsedPart with_version(string_view name, const UaToken& t) {
  return {name, FirstPartyUserAgentParser::extract_version(t)};
}

}  // namespace

void FirstPartyUserAgentParser::tokenize_user_agent(string_view user_agent, UaTokens& out) {
  Tokenizer(out).run(user_agent);
}

UaVersion FirstPartyUserAgentParser::extract_version(const UaToken& token) {
  UaVersion v;
  if (!token.version) {
    // The whole text goes into major, so version_text prints "0.0.0" without adding parts.
    v.major = "0.0.0";
    return v;
  }
  const string_view text = *token.version;
  // Maps the NT number to a product name: "10.0" gives major "10" and no minor, so the text is
  // just "10".
  if (eq(token.name, "Windows")) {
    if (eq(text, "5.1") || eq(text, "5.2")) v.major = "XP";
    else if (eq(text, "6.0")) v.major = "Vista";
    else if (eq(text, "6.1")) v.major = "7";
    else if (eq(text, "6.3")) v.major = "8.1";
    else if (eq(text, "10.0")) v.major = "10";
    else v.major = "0.0.0";
    return v;
  }
  const size_t max_parts =
      (eq(token.name, "YaBrowser") || eq(token.name, "Opera") || eq(token.name, "NetFront NX")) ? 3 : 4;
  std::optional<string_view>* slots[4] = {&v.major, &v.minor, &v.patch, &v.patch_minor};
  size_t start = 0, part = 0;
  while (part < max_parts && start <= text.size()) {
    size_t sep = start;
    while (sep < text.size() && text[sep] != '_' && text[sep] != ',' && text[sep] != '.') ++sep;
    if (sep == text.size()) {
      // A version that ends in a separator, such as "17.", leaves start at text.size() and gives
      // just 17.
      if (start == text.size() && part > 0) break;  // no trailing empty part
      *slots[part++] = text.substr(start);
      break;
    }
    *slots[part++] = text.substr(start, sep - start);
    start = sep + 1;
  }
  // Only minor is cut at its first non-digit: "5b2" becomes "5".
  if (v.minor) {
    string_view m = *v.minor;
    size_t d = 0;
    while (d < m.size() && is_digit(m[d])) ++d;
    v.minor = m.substr(0, d);
  }
  return v;
}

bool FirstPartyUserAgentParser::version_text(const std::optional<UaVersion>& version,
                                             std::string& out) {
  if (!version || !version->major) return false;
  out.append(*version->major);
  // Parts are joined with '.' whatever separated them before, so "10_15_7" prints as "10.15.7".
  for (const auto* p : {&version->minor, &version->patch, &version->patch_minor}) {
    if (*p) {
      out.push_back('.');
      out.append(**p);
    }
  }
  return true;
}

UaParsedPart FirstPartyUserAgentParser::parse_os(const UaTokens& t) {
  if (t.os_candidate) return with_version(t.os_candidate->name, *t.os_candidate);
  for (const UaToken& tok : t.tokens) {
    const string_view n = tok.name;
    if (eq(n, "ATV OS X")) return {"ATV OS X", std::nullopt};
    if ((t.ios && (eq(n, "iPhone OS") || eq(n, "iOS") || eq(n, "CPU OS"))) ||
        (t.ios && t.mac && eq(n, "Version")))
      return with_version("iOS", tok);
    if (eq(n, "CFNetwork")) return {"iOS", std::nullopt};
    if (eq(n, "Android")) return with_version("Android", tok);
    // A longer name that begins with Android still identifies the OS, but its number is not taken
    // as the OS version.
    if (starts_with(n, "Android")) return {"Android", std::nullopt};
    if (eq(n, "Chromecast") || eq(n, "Red Hat")) return {n, std::nullopt};
    if (eq(n, "Kindle") || eq(n, "Ubuntu")) return with_version(n, tok);
  }
  // ios is tested before mac because an agent can set both flags.
  if (t.ios) return {"iOS", std::nullopt};
  if (t.mac) return {"Mac OS X", std::nullopt};
  if (t.windows) return {"Windows", std::nullopt};
  if (t.linux_flag) return {"Linux", std::nullopt};
  return {"Other", std::nullopt};
}

UaParsedPart FirstPartyUserAgentParser::parse_browser(const UaTokens& t) {
  if (t.browser_candidate) return with_version(t.browser_candidate->name, *t.browser_candidate);
  const UaToken *android = nullptr, *version = nullptr, *chrome = nullptr;
  for (const UaToken& tok : t.tokens) {
    const string_view n = tok.name;
    if (eq(n, "Android")) android = &tok;
    else if (eq(n, "Version")) version = &tok;
    else if (eq(n, "Chrome")) chrome = &tok;
    else if (eq(n, "Firefox")) return with_version(t.mobile ? "Firefox Mobile" : "Firefox", tok);
    else if (eq(n, "Yahoo! Slurp")) return {n, std::nullopt};
    else if (eq(n, "Silk")) {
      if (t.playstation) return {"NetFront NX", std::nullopt};
      return with_version("Amazon Silk", tok);
    } else if (eq(n, "NetFront NX")) return with_version(n, tok);
    else if (eq(n, "YaBrowser")) return with_version("Yandex Browser", tok);
    else if (eq(n, "Edge")) return with_version(t.mobile ? "Edge Mobile" : "Edge", tok);
    else if (eq(n, "Opera")) return with_version(t.mobile ? "Opera Mobile" : "Opera", tok);
    else if (eq(n, "axios") || eq(n, "HeadlessChrome")) return with_version(n, tok);
  }
  if (chrome) {
    // A Version token beside Chrome marks an Android WebView, so this test must precede the plain
    // Chrome names.
    if (version) return with_version("Chrome Mobile WebView", *chrome);
    if (t.mobile && chrome->version && !t.huawei) return with_version("Chrome Mobile", *chrome);
    if (chrome->version) return with_version("Chrome", *chrome);
    if (android) return with_version("Android", *android);
    return with_version("Chrome", *chrome);
  }
  if (android) return with_version("Android", *android);
  if (t.cfnetwork && !t.tokens.empty()) {
    const UaToken& first = t.tokens[0];
    if (eq(first.name, "NetworkingExtension")) {
      if (t.tokens.size() == 1) return {"CFNetwork", std::nullopt};
      return with_version("CFNetwork", t.tokens[1]);
    }
    return with_version(first.name, first);
  }
  if (t.safari) {
    // "like Mac OS X" does not set mac, so an iPhone gets "Mobile Safari".
    string_view name = (t.mobile && !t.mac) ? "Mobile Safari" : "Safari";
    // The number after Safari is not used: "Version/17.0 Mobile/15E148 Safari/604.1" reports 17.0.
    if (version) return with_version(name, *version);
    return {name, std::nullopt};
  }
  if (t.ios) return {"Mobile Safari UI/WKWebView", std::nullopt};
  if (t.crawler) return {"crawler", std::nullopt};
  return {"Other", std::nullopt};
}

std::optional<std::string> FirstPartyUserAgentParser::get_text(string_view field,
                                                               string_view user_agent) {
  // The field is checked before any scanning, so an unsupported one costs only the warning.
  const Field f = field_of(field);
  if (f == Field::kUnsupported) {
    log_w("FirstPartyUserAgentParser", [&] { return "Unsupported field: " + std::string(field); });
    return std::nullopt;
  }
  UaTokens tokens;
  tokenize_user_agent(user_agent, tokens);
  const bool os = f == Field::kOsName || f == Field::kOsVersion;
  const UaParsedPart part = os ? parse_os(tokens) : parse_browser(tokens);
  std::string out;
  if (f == Field::kOsName || f == Field::kBrowserName) {
    out.assign(part.name);
  } else if (!version_text(part.version, out)) {
    // Reached when the part carries no version, as with "Other".
    out.assign("0.0.0");
  }
  return out;
}

}  // namespace tavrilo::eval
