// Service hosts are deployment settings: build-time defaults here, each URL
// overridable through the options.
#pragma once

#ifndef TAVRILO_CONFIG_CDN_BASE_URL
// The #ifndef guard lets a definition given at compile time win over this default. A replacement
// must be a string literal without a trailing slash, since paths that begin with a slash are
// pasted straight onto it.
#define TAVRILO_CONFIG_CDN_BASE_URL "https://cdn.tavrilo.com"
#endif
#ifndef TAVRILO_API_BASE_URL
#define TAVRILO_API_BASE_URL "https://api.tavrilo.com"
#endif
#ifndef TAVRILO_EVENTS_BASE_URL
#define TAVRILO_EVENTS_BASE_URL "https://events.tavrilo.com"
#endif

namespace tavrilo::net {

inline constexpr const char* kConfigCdnBaseUrl = TAVRILO_CONFIG_CDN_BASE_URL;
inline constexpr const char* kApiBaseUrl = TAVRILO_API_BASE_URL;
inline constexpr const char* kEventsBaseUrl = TAVRILO_EVENTS_BASE_URL;

// Adjacent literals join at compile time, which is why the macro appears here and not the
// kConfigCdnBaseUrl pointer.
inline constexpr const char* kDefaultSpecsUrl = TAVRILO_CONFIG_CDN_BASE_URL "/v2/download_config_specs";
inline constexpr const char* kDefaultIdListsUrl = TAVRILO_API_BASE_URL "/v1/get_id_lists";
inline constexpr const char* kDefaultLogEventUrl = TAVRILO_EVENTS_BASE_URL "/v1/log_event";
inline constexpr const char* kDefaultSdkExceptionUrl = TAVRILO_EVENTS_BASE_URL "/v1/sdk_exception";

}  // namespace tavrilo::net
