// Sources of a user's ID-list memberships (answered outside the process) and
// the ways one lookup fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "values/user_data.h"

namespace tavrilo::net {

// A span of time as whole seconds plus the nanoseconds beyond them.
struct TimeSpan {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static TimeSpan from_millis(uint64_t ms) { return {ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000}; }
  // Whole milliseconds, capped at the largest value.
  [[nodiscard]] uint64_t as_millis_saturating() const;
  // Short notation: "100ms" below a second, "1.5s" from one on, "0ns" for zero.
  [[nodiscard]] std::string to_string() const;
};

class EnrichmentError {
 public:
  enum class Kind : uint8_t { Timeout, Http, Transport, Decode };

  static EnrichmentError Timeout(TimeSpan after) { return EnrichmentError(Kind::Timeout, after, 0, {}); }
  static EnrichmentError Http(uint16_t status) { return EnrichmentError(Kind::Http, {}, status, {}); }
  static EnrichmentError Transport(std::string text) { return EnrichmentError(Kind::Transport, {}, 0, std::move(text)); }
  static EnrichmentError Decode(std::string text) { return EnrichmentError(Kind::Decode, {}, 0, std::move(text)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "enrichment request timed out after 100ms", "enrichment request returned
  // HTTP 500", "enrichment transport failed: ...", "enrichment response decode failed: ...".
  [[nodiscard]] std::string to_string() const;

 private:
  EnrichmentError(Kind kind, TimeSpan after, uint16_t status, std::string text)
      : kind_(kind), after_(after), status_(status), text_(std::move(text)) {}

  Kind kind_;
  TimeSpan after_;
  uint16_t status_;
  std::string text_;
};

using EnrichmentResult = std::variant<IdListMemberships, EnrichmentError>;

class UserEnrichmentProvider {
 public:
  virtual ~UserEnrichmentProvider() = default;
  // The memberships of the hashed IDs in `lookups`; each lookup is a key of
  // the result. Safe to call concurrently.
  virtual asio::awaitable<EnrichmentResult> enrich(std::vector<std::string> lookups) const = 0;
  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual const std::string& get_url() const = 0;
};

// The user as an enrichment request sees it: userID and customIDs kept when
// they are strings or numbers, the text fields and environment entries kept
// as their text, custom and private attributes as they are, no memberships.
[[nodiscard]] UserData user_for_enrichment(UserData user);

// The ID-list hashes of the user's userID and of each custom ID that has a
// text, without duplicates, in ascending byte order.
[[nodiscard]] std::vector<std::string> enrichment_lookups(const UserData& user);

}  // namespace tavrilo::net
