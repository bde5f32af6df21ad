/*
 * Holds a JSON value that is null, a boolean or an object, and shares parsed objects through one
 * process-wide store. from_raw_json looks a text up by hash and content and parses it only on a
 * miss, so equal texts can share one entry. Copies share that entry, and release tells the store
 * each time a holder lets go.
 */
#include "specs_response/dynamic_returnable.h"

#include "json/json_reader.h"
#include "output_logger.h"
#include "specs_response/value_store.h"

namespace tavrilo::specs {
namespace {

ValueStore<ReturnableEntry>& store() {
  // The store is allocated and not deleted, so returnables destroyed during process exit can still
  // call note_release on it.
  static auto* s = new ValueStore<ReturnableEntry>();  // lives for the process
  return *s;
}

}  // namespace

DynamicReturnable DynamicReturnable::from_bool(bool b) {
  DynamicReturnable r;
  r.kind_ = Kind::Bool;
  r.bool_ = b;
  return r;
}

DynamicReturnable DynamicReturnable::from_raw_json(std::string_view raw) {
  // The three literals are matched as exact text and need no store entry. Anything else, even "
  // true" with a leading space, takes the object path below.
  if (raw == "true") return from_bool(true);
  if (raw == "false") return from_bool(false);
  if (raw == "null") return null();
  DynamicReturnable r;
  r.kind_ = Kind::SharedObject;
  r.hash_ = stand_in_hash(raw);
  if (auto hit = store().find(r.hash_, raw)) {
    r.entry_ = std::move(hit);
    return r;
  }
  auto entry = std::make_shared<ReturnableEntry>();
  entry->raw = std::string(raw);
  json::JsonTree tree;
  json::JsonStatus st = json::parse_json_tree(raw, &tree);
  // Valid JSON that is not an object counts as a failure too. For "[1,2]" the result is still of
  // kind SharedObject: raw_json gives back "[1,2]", while to_json_map gives an empty object.
  if (st.ok() && !tree.is_object()) st = json::JsonStatus(json::JsonError{"expected a JSON object", 0, 0});
  if (!st.ok()) {
    if (log_level_enabled(LogLevel::Error)) {
      log_message("InternedStore", LogLevel::Error, "Failed to parse returnable from local: " + st.to_string());
    }
    r.entry_ = std::move(entry);  // empty object, not stored
    return r;
  }
  entry->object = std::move(tree);
  // Takes the entry that insert returns and not the one just built, so the store decides which
  // entry is shared.
  r.entry_ = store().insert(r.hash_, std::move(entry));
  return r;
}

DynamicReturnable& DynamicReturnable::operator=(const DynamicReturnable& o) {
  // On self-assignment release() would drop the entry before it is copied, leaving a shared object
  // without one.
  if (this != &o) {
    release();
    kind_ = o.kind_;
    bool_ = o.bool_;
    entry_ = o.entry_;
    hash_ = o.hash_;
  }
  return *this;
}

DynamicReturnable& DynamicReturnable::operator=(DynamicReturnable&& o) noexcept {
  if (this != &o) {
    release();
    kind_ = o.kind_;
    bool_ = o.bool_;
    // The source gives up its entry, so its destructor has no release to report. It keeps its
    // kind, so a moved-from shared object may only be assigned to or destroyed.
    entry_ = std::move(o.entry_);
    hash_ = o.hash_;
  }
  return *this;
}

DynamicReturnable::~DynamicReturnable() { release(); }

void DynamicReturnable::release() {
  // Null and boolean values have no entry and report nothing; clearing the pointer makes a second
  // call do nothing.
  if (entry_) {
    entry_.reset();
    store().note_release();
  }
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
  // Null and booleans give an empty object here; to_json_value keeps them apart.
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
    // The same entry settles it without reading text. Otherwise the raw texts are compared, so
    // {"a":1} and {"a": 1} are unequal.
    case DynamicReturnable::Kind::SharedObject: return a.entry_ == b.entry_ || a.entry_->raw == b.entry_->raw;
  }
  return false;
}

}  // namespace tavrilo::specs
