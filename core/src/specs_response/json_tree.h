// Conversions between simdjson's DOM and the ordered value tree.
#pragma once

#include <simdjson.h>

#include "specs_response/model_types.h"

namespace tavrilo::specs {

// Builds the value tree of a DOM element; numbers keep their kind
// (non-negative integers unsigned, negative integers signed, else float).
ordered_json dom_to_tree(simdjson::dom::element e);

// A per-thread DOM parser for small raw texts.
simdjson::dom::parser& thread_dom_parser();

}  // namespace tavrilo::specs
