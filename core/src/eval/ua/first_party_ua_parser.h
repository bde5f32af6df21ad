// Built-in user-agent parser: a hand-written token scanner with fixed rules.
// Stateless and always available (no load step).
//
// Usage:
//   auto os = FirstPartyUserAgentParser::get_text("os_name", ua);        // "Windows"
//   auto v  = FirstPartyUserAgentParser::get_text("browser_version", ua); // "120.0.0.0"
// Supported fields (case-sensitive): os_name/osname, os_version/osversion,
// browser_name/browsername, browser_version/browserversion. They never yield
// none; any other field yields none and logs a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrilo::eval {

// One recognised token; texts are views into the user agent or literals.
struct UaToken {
  std::string_view name;
  std::optional<std::string_view> version;
};

struct UaVersion {
  std::optional<std::string_view> major, minor, patch, patch_minor;
};

struct UaParsedPart {
  std::string_view name;
  std::optional<UaVersion> version;
};

// Token list with inline storage: ordinary agents never touch the heap.
class UaTokenList {
 public:
  UaTokenList() = default;
  UaTokenList(const UaTokenList&) = delete;
  UaTokenList& operator=(const UaTokenList&) = delete;
  ~UaTokenList() { delete[] heap_; }

  void push_back(const UaToken& t);
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const UaToken& operator[](size_t i) const { return data()[i]; }
  [[nodiscard]] const UaToken* begin() const { return data(); }
  [[nodiscard]] const UaToken* end() const { return data() + size_; }

 private:
  static constexpr size_t kInline = 32;
  [[nodiscard]] const UaToken* data() const {
    return heap_ ? heap_ : reinterpret_cast<const UaToken*>(inline_);
  }
  // Raw storage: the tokens are trivially copyable, so nothing is constructed
  // until a token is pushed.
  alignas(UaToken) unsigned char inline_[kInline * sizeof(UaToken)];
  UaToken* heap_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

struct UaTokens {
  UaTokenList tokens;
  std::optional<UaToken> os_candidate;
  std::optional<UaToken> browser_candidate;
  bool linux_flag = false, ios = false, mac = false, windows = false, mobile = false,
       safari = false, playstation = false, huawei = false, cfnetwork = false,
       crawler = false, bot = false;
};

class FirstPartyUserAgentParser {
 public:
  // The parsed value of `field` as text, or none for an unsupported field.
  [[nodiscard]] static std::optional<std::string> get_text(std::string_view field,
                                                           std::string_view user_agent);

  // Steps, exposed for tests and the benchmark.
  static void tokenize_user_agent(std::string_view user_agent, UaTokens& out);
  [[nodiscard]] static UaParsedPart parse_os(const UaTokens& tokens);
  [[nodiscard]] static UaParsedPart parse_browser(const UaTokens& tokens);
  [[nodiscard]] static UaVersion extract_version(const UaToken& token);
  // Appends the version text to `out`; false (nothing written) when absent.
  static bool version_text(const std::optional<UaVersion>& version, std::string& out);
};

}  // namespace tavrilo::eval
