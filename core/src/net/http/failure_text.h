// The texts a failed exchange carries in Response::error.
#pragma once

#include <string>
#include <vector>

#include "net/network_types.h"

namespace tavrilo::net {

// `own`, then each cause not already in the text, then the URL; with a hint
// when certificate verification failed.
std::string failure_text(std::string own, const std::vector<std::string>& causes,
                         const std::string& url);

// The answer of a request whose deadline passed.
Response timed_out(const std::string& url);

}  // namespace tavrilo::net
