/*
 * Lower-cases text and builds strings that carry an interned original, an interned lower-case form
 * and a hash. Both factory wrappers end in from_str, which lets the two forms share one handle
 * when they are equal.
 */
#include "values/dynamic_string.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "base/ascii.h"

namespace tavrilo {

std::string unicode_lowercase(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    return ascii_lower(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // The whole original is returned, so a partly filled out is dropped.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

DynamicString DynamicString::from_str(std::string_view text) {
  DynamicString d;
  d.hash_value = text_hash::dynamic_value_hash(text);
  d.value = InternedString::intern_str(text);
  // Plain ASCII without capitals is its own lower-case form, so "abc" skips the conversion and a
  // second interning.
  bool unchanged = true;
  for (unsigned char c : text) {
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) {
      unchanged = false;
      break;
    }
  }
  if (unchanged) {
    d.lowercase_value = d.value;
    return d;
  }
  std::string lower = unicode_lowercase(text);
  // Non-ASCII text such as "é" lands here although already lower-case, and still shares the
  // handle.
  d.lowercase_value = lower == text ? d.value : InternedString::from_str(std::move(lower));
  return d;
}

DynamicString DynamicString::from_string(std::string text) { return from_str(text); }

std::optional<DynamicString> DynamicString::from_option_string(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return from_str(*text);
}

}  // namespace tavrilo
