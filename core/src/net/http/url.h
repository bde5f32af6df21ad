// URL helpers of the HTTP transport and its callers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/network_types.h"

namespace tavrilo::net {

// Whether a URL path ends in ".../v1/log_event" (query and fragment ignored).
bool is_log_event_url(std::string_view url);

// Form-urlencodes pairs as name=value joined by "&".
std::string form_urlencode(const Pairs& pairs);

// `url` with the pairs added to its query, before any fragment.
std::string with_query(std::string url, const Pairs& pairs);

// Scheme, host and port, lower-cased, with the default port filled in.
std::optional<std::string> origin_of(const std::string& url);

}  // namespace tavrilo::net
