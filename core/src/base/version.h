#pragma once

namespace tavrilo {

// The SDK's own version text, carried in metadata and compared against users' SDK versions.
inline constexpr const char* kSdkVersion = "0.26.0";

}  // namespace tavrilo
