/*
 * Turns the raw JSON text of a return value into a handle, and a handle back into text or JSON.
 * The literals true, false and null live in the handle itself and never touch the store. Other
 * text is looked up by hash and raw text first and parsed on a miss, so handles of equal text can
 * share one parsed entry.
 */
#include "specs/dynamic_returnable.h"

#include "json/json_reader.h"
#include "base/output_logger.h"

namespace tavrilo::specs {
DynamicReturnable DynamicReturnable::from_bool(bool b) {
  DynamicReturnable r;
  r.kind_ = Kind::Bool;
  r.bool_ = b;
  return r;
}

DynamicReturnable DynamicReturnable::from_raw_json(std::string_view raw) {
  // The literals are matched byte for byte. Text such as " true", with a leading space, goes on to
  // the parser, is no object and ends as an empty object.
  if (raw == "true") return from_bool(true);
  if (raw == "false") return from_bool(false);
  if (raw == "null") return null();
  DynamicReturnable r;
  r.kind_ = Kind::SharedObject;
  r.hash_ = InternedStore::hash_str(raw);
  auto& store = InternStore<ReturnableEntry>::global();
  if (const ReturnableEntry* hit = store.get(r.hash_, raw)) {
    r.entry_ = InternRef<ReturnableEntry>::adopt(hit);
    return r;
  }
  auto* entry = new ReturnableEntry();
  entry->raw = std::string(raw);
  json::JsonTree tree;
  json::JsonStatus st = json::parse_json_tree(raw, &tree);
  if (st.ok() && !tree.is_object()) st = json::JsonStatus(json::JsonError{"expected a JSON object", 0, 0});
  if (!st.ok()) {
    if (log_level_enabled(LogLevel::Error)) {
      log_message("InternedStore", LogLevel::Error, "Failed to parse returnable from local: " + st.to_string());
    }
    // The kind stays SharedObject and raw keeps the bad text, so raw_json() still returns it while
    // to_json_map() gives {}.
    r.entry_ = InternRef<ReturnableEntry>::adopt(entry);  // empty object, not stored
    return r;
  }
  entry->object = std::move(tree);
  r.entry_ = InternRef<ReturnableEntry>::adopt(store.insert(r.hash_, entry));
  return r;
}

std::string_view DynamicReturnable::raw_json() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return bool_ ? "true" : "false";
    case Kind::SharedObject: return entry_->raw;
  }
  return "null";
}

ordered_json DynamicReturnable::to_json_map() const {
  return entry_ ? entry_->object : ordered_json::object();
}

ordered_json DynamicReturnable::to_json_value() const {
  switch (kind_) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return bool_;
    case Kind::SharedObject: return entry_->object;
  }
  return nullptr;
}

bool operator==(const DynamicReturnable& a, const DynamicReturnable& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case DynamicReturnable::Kind::Null: return true;
    case DynamicReturnable::Kind::Bool: return a.bool_ == b.bool_;
    // The raw comparison matters for text that failed to parse: such entries are not stored, so
    // two handles of it hold different pointers.
    case DynamicReturnable::Kind::SharedObject: return a.entry_.get() == b.entry_.get() || a.entry_->raw == b.entry_->raw;
  }
  return false;
}

}  // namespace tavrilo::specs
