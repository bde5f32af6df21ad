/*
 * Copies a simdjson DOM into an ordered tree by recursion, one call level per level of nesting,
 * and lends each thread a parser.
 */
#include "specs_response/json_tree.h"

namespace tavrilo::specs {

ordered_json dom_to_tree(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::NULL_VALUE: return nullptr;
    // The unchecked getters in this switch rely on e.type() having already matched.
    case element_type::BOOL: return bool(e.get_bool().value_unsafe());
    case element_type::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      // simdjson reports 5 as INT64, so it is turned unsigned here, while -5 stays signed.
      if (v >= 0) return uint64_t(v);
      return v;
    }
    case element_type::UINT64: return e.get_uint64().value_unsafe();
    case element_type::DOUBLE: return e.get_double().value_unsafe();
    case element_type::STRING: return std::string(e.get_string().value_unsafe());
    case element_type::ARRAY: {
      ordered_json arr = ordered_json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (auto child : items) arr.push_back(dom_to_tree(child));
      return arr;
    }
    case element_type::OBJECT: {
      ordered_json obj = ordered_json::object();
      simdjson::dom::object members = e.get_object().value_unsafe();
      for (auto field : members) {
        // A repeated member keeps the last value, in the place of the first.
        obj[std::string(field.key)] = dom_to_tree(field.value);
      }
      return obj;
    }
  }
  return nullptr;
}

simdjson::dom::parser& thread_dom_parser() {
  // The parser owns the document it parsed, so the next parse on this thread invalidates earlier
  // elements. Trees from dom_to_tree are copies and stay valid.
  thread_local simdjson::dom::parser parser;
  return parser;
}

}  // namespace tavrilo::specs
