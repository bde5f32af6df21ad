/*
 * Checks user records from the outside: handles that share one record until a holder writes to it,
 * the JSON text, unit id lookup and the version warning. The later tests place values in a block
 * of memory the test owns, free that block, and then read the copies and moved values. There the
 * order of steps is the test itself: copy or move first, free next, read last. Most user tests
 * start from the same sample user.
 */
#include "values/user.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/output_logger.h"

namespace tavrilo {

class TavriloUserTestPeer {
 public:
  // Builds the handle through the constructor that takes a version, since from_user_data stamps
  // its own "0.26.0".
  static TavriloUser with_version(UserData data, const char* version) {
    return TavriloUser(std::make_shared<UserData>(std::move(data)), version);
  }
};

namespace {

// Keeps the order of the list; a key given twice would keep its first place and take the later
// value.
OrderedDynamicValueMap map_of(std::initializer_list<std::pair<const char*, DynamicValue>> items) {
  OrderedDynamicValueMap m;
  for (const auto& [k, v] : items) m.insert(k, v);
  return m;
}

// "z" stands before "a" in custom so that sorted output would fail the JSON test, and
// private_attributes is filled so that its absence there means something.
UserData sample_user() {
  UserData d;
  d.user_id = DynamicValue::from_str("u-1");
  d.email = DynamicValue::from_str("a@b.c");
  d.custom_ids = map_of({{"companyID", DynamicValue::from_i64(7)}});
  d.custom = map_of({{"z", DynamicValue::from_bool(true)}, {"a", DynamicValue::from_f64(1.5)}});
  d.private_attributes = map_of({{"secret", DynamicValue::from_str("x")}});
  d.tavrilo_environment = map_of({{"tier", DynamicValue::from_str("staging")}});
  return d;
}

TEST(OrderedDynamicValueMap, KeepsInsertionOrderAndReplacesInPlace) {
  OrderedDynamicValueMap m;
  // Inserted downwards, so insertion order (k40 first, k1 last) differs from both numeric and text
  // order.
  for (int i = 40; i > 0; --i) m.insert("k" + std::to_string(i), DynamicValue::from_i64(i));
  // Replacing hands back the old value, 40, and leaves the key in first place with the size still
  // 40.
  auto old = m.insert("k40", DynamicValue::from_i64(400));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->int_value(), 40);
  EXPECT_EQ(m.size(), 40u);
  EXPECT_EQ(m.begin()->key, "k40");
  EXPECT_EQ(m.begin()->value.int_value(), 400);
  // Looks up each key again, since a replacement must not disturb the way to the others.
  for (int i = 1; i <= 40; ++i) {
    const DynamicValue* v = m.get("k" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
  }
  EXPECT_EQ(m.get("k0"), nullptr);
  EXPECT_EQ((m.end() - 1)->key, "k1");
}

TEST(TavriloUser, CopyOnWriteLeavesOtherCopiesUntouched) {
  TavriloUser a = TavriloUser::from_user_data(sample_user());
  TavriloUser b = a;
  // Copying the handle copies no data: both point at one record, which counts two holders.
  EXPECT_EQ(&a.data(), &b.data());
  EXPECT_EQ(a.holders(), 2);
  // With two holders, data_mut() gives b its own record before the write lands, so a never sees
  // the list.
  b.data_mut().id_list_memberships = IdListMemberships{{"list", {"id-1"}}};
  EXPECT_NE(&a.data(), &b.data());
  EXPECT_FALSE(a.data().id_list_memberships.has_value());
  ASSERT_TRUE(b.data().id_list_memberships.has_value());
  // Taking the one changed field out again must give a record equal to a's, which shows that the
  // private copy lost nothing else.
  UserData without = b.data().clone();
  without.id_list_memberships.reset();
  EXPECT_EQ(without, a.data());
  // Interned strings are shared by the copy.
  EXPECT_TRUE(a.data().user_id->string_value()->value.same_entry(b.data().user_id->string_value()->value));
}

TEST(TavriloUser, SoleHolderChangesInPlace) {
  TavriloUser a = TavriloUser::from_user_data(sample_user());
  // The address is taken before the write; an unchanged address afterwards shows that a single
  // holder pays for no copy.
  const UserData* before = &a.data();
  a.data_mut().country = DynamicValue::from_str("NZ");
  EXPECT_EQ(&a.data(), before);
  EXPECT_EQ(a.data().country->string_view(), "NZ");
  EXPECT_STREQ(a.sdk_version(), "0.26.0");
}

TEST(TavriloUser, ConcurrentCopiesAndWritesStayIsolated) {
  TavriloUser shared = TavriloUser::from_user_data(sample_user());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captured by value, so the closure has a handle of its own besides `mine`. The first write
    // therefore has to copy the record; later rounds find `mine` as its only holder.
    threads.emplace_back([shared, t] {
      TavriloUser mine = shared;
      for (int i = 0; i < 200; ++i) {
        mine.data_mut().locale = DynamicValue::from_str("l" + std::to_string(t));
        EXPECT_EQ(mine.data().locale->string_view(), "l" + std::to_string(t));
      }
    });
  }
  for (auto& th : threads) th.join();
  // 1600 writes in eight threads went to private records, so the original still has no locale.
  EXPECT_FALSE(shared.data().locale.has_value());
}

TEST(TavriloUser, JsonFormInFixedOrderWithoutPrivateFields) {
  UserData d = sample_user();
  d.id_list_memberships = IdListMemberships{{"l", {"x"}}};
  d.app_version = DynamicValue::from_str("1.2.3");
  // The order is that of the format, not of assignment: appVersion was set last yet precedes
  // custom. Private attributes and id list memberships are set but must not appear.
  const std::string want =
      R"({"userID":"u-1","customIDs":{"companyID":7},"email":"a@b.c","appVersion":"1.2.3",)"
      R"("tavriloEnvironment":{"tier":"staging"},"custom":{"z":true,"a":1.5}})";
  EXPECT_EQ(d.to_json_text(), want);
  // The tree and the direct writer are two routes to the same text and have to stay in step.
  EXPECT_EQ(json::to_json_text(d.to_json_tree()), want);
  UserData only_ids;
  only_ids.custom_ids = map_of({{"stableID", DynamicValue::from_str("s")}});
  // Unset fields are left out altogether, not written as null.
  EXPECT_EQ(only_ids.to_json_text(), R"({"customIDs":{"stableID":"s"}})");
  EXPECT_EQ(UserData().to_json_text(), "{}");
}

TEST(TavriloUser, UnitIds) {
  TavriloUser u = TavriloUser::from_user_data(sample_user());
  EXPECT_EQ(u.get_unit_id("userID")->string_view(), "u-1");
  EXPECT_EQ(u.get_unit_id("companyID")->int_value(), 7);
  // The DynamicString overload also finds the user id when the case differs: "UserID" gives "u-1".
  EXPECT_EQ(u.get_unit_id(DynamicString::from_str("UserID"))->string_view(), "u-1");
  EXPECT_EQ(u.get_unit_id("missing"), nullptr);
  // The key is recognised but the user has no id, so the answer is null, just as for an unknown
  // key.
  EXPECT_EQ(TavriloUser::new_empty().get_unit_id("userid"), nullptr);
}

struct CapturingProvider : OutputLogProvider {
  std::vector<std::string> warnings;
  void initialize() override {}
  void debug(std::string_view, std::string) override {}
  void info(std::string_view, std::string) override {}
  void warn(std::string_view tag, std::string message) override {
    // Tag and message are joined, so one comparison covers both.
    warnings.push_back(std::string(tag) + ": " + message);
  }
  void error(std::string_view, std::string) override {}
  void shutdown() override {}
};

TEST(TavriloUser, VersionWarningAtMostOncePerMinute) {
  auto provider = std::make_shared<CapturingProvider>();
  initialize_output_logger(LogLevel::Warn, provider);
  TavriloUser ours = TavriloUser::from_user_data(UserData());
  TavriloUser other = TavriloUserTestPeer::with_version(UserData(), "0.25.0");
  // A matching version must not start the minute either: the next call has the same time and still
  // has to warn.
  check_user_sdk_version(ours, 1'000'000);
  EXPECT_TRUE(provider->warnings.empty());
  check_user_sdk_version(other, 1'000'000);
  // 59,999 ms after the warning, one short of the minute, so the count stays at 1; at 1'060'000
  // the full 60,000 have passed.
  check_user_sdk_version(other, 1'059'999);
  ASSERT_EQ(provider->warnings.size(), 1u);
  EXPECT_EQ(provider->warnings[0],
            "TavriloUserInternal: Multiple SDK versions detected. This may cause unexpected "
            "behavior. Expected: 0.26.0, Got: 0.25.0");
  check_user_sdk_version(other, 1'060'000);
  EXPECT_EQ(provider->warnings.size(), 2u);
  check_user_sdk_version(other, 500'000);  // the clock went back: no time has passed
  EXPECT_EQ(provider->warnings.size(), 2u);
  shutdown_output_logger();
}

// Counts its live instances, so a test sees each placed value destroyed once.
struct Tally {
  static inline int live = 0;
  // Moves count as well: a moved-from Tally stays live until its destructor runs, so a box that
  // forgot to destroy one would leave the count too high.
  explicit Tally(int v) : value(v) { ++live; }
  Tally(const Tally& o) : value(o.value) { ++live; }
  Tally(Tally&& o) noexcept : value(o.value) { ++live; }
  Tally& operator=(const Tally&) = default;
  ~Tally() { --live; }
  bool operator==(const Tally& o) const { return value == o.value; }
  int64_t value;
};

TEST(OptionalBox, PlacedValuesLiveInTheRoomAndLeaveItWhenMovedOrCopied) {
  Tally::live = 0;
  // Room for exactly two, so the third emplace_in has to fall back to the heap.
  auto block = std::make_unique<std::byte[]>(PlacedRoom::bytes_for<Tally>(2));
  PlacedRoom room(block.get(), PlacedRoom::bytes_for<Tally>(2));
  OptionalBox<Tally> a, b, c, spill;
  a.emplace_in(room, 1);
  b.emplace_in(room, 2);
  spill.emplace_in(room, 3);  // no room left: a block of its own
  const auto inside = [&](const OptionalBox<Tally>& box) {
    const auto* p = reinterpret_cast<const std::byte*>(box.get());
    return p >= block.get() && p < block.get() + PlacedRoom::bytes_for<Tally>(2);
  };
  EXPECT_TRUE(inside(a) && inside(b));
  EXPECT_FALSE(inside(spill));
  EXPECT_EQ(Tally::live, 3);

  // A placed value cannot change owner by handing over its pointer, as the block may go first; the
  // move has to make a new Tally elsewhere and destroy the placed one.
  OptionalBox<Tally> moved = std::move(a);
  OptionalBox<Tally> copied = b;
  c = std::move(b);
  EXPECT_FALSE(a.has_value());
  EXPECT_FALSE(b.has_value());
  EXPECT_FALSE(inside(moved) || inside(copied) || inside(c));
  EXPECT_EQ(Tally::live, 4);  // moved, copied, c, spill
  block.reset();              // the room's block goes; the boxes do not point into it
  EXPECT_EQ(moved->value, 1);
  EXPECT_EQ(copied->value, 2);
  EXPECT_EQ(c->value, 2);

  auto block2 = std::make_unique<std::byte[]>(PlacedRoom::bytes_for<Tally>());
  PlacedRoom room2(block2.get(), PlacedRoom::bytes_for<Tally>());
  OptionalBox<Tally> d;
  d.emplace_in(room2, 4);
  // The temporary lifts the count from 5 to 6 and its end brings it back to 5; reset() then leaves
  // the 4 from before.
  d = Tally(5);  // assigned in place
  EXPECT_EQ(d->value, 5);
  d.reset();     // destroyed in place, never freed
  EXPECT_EQ(Tally::live, 4);
}

// A user whose fields sit in its record's block: copies and moves of the
// record, made before the block goes, read the same after it is freed.
TEST(TavriloUser, FieldsPlacedInTheRecordOutliveItInCopies) {
  const std::string long_id(60, 'i');
  PlacedRoom room;
  // Sized for two values and one map, which user_id, email and custom use up; country comes fourth
  // and spills.
  auto placed = std::make_unique<TavriloUser>(TavriloUser::with_room(
      PlacedRoom::bytes_for<DynamicValue>(2) + PlacedRoom::bytes_for<OrderedDynamicValueMap>(1), &room));
  UserData& d = placed->data_mut();
  d.user_id.emplace_in(room, DynamicValue::from_str(long_id));
  d.email.emplace_in(room, DynamicValue::from_str("u1234@example.co"));
  d.custom.emplace_in(room, map_of({{"plan", DynamicValue::from_str("pro")}, {"seats", DynamicValue::from_i64(3)}}));
  d.country.emplace_in(room, DynamicValue::from_str("US"));  // past the room: a block of its own
  const std::string json = d.to_json_text();
  EXPECT_EQ(json, R"({"userID":")" + long_id +
                      R"(","email":"u1234@example.co","country":"US","custom":{"plan":"pro","seats":3}})");

  TavriloUser shared = *placed;
  // This has to come before the move below: once `shared` has its own record, `placed` is the only
  // holder again, and its data_mut() yields the record with the placed fields, not a copy.
  UserData& written = shared.data_mut();  // another holder: a private copy
  written.locale = DynamicValue::from_str("en_US");
  UserData taken = std::move(placed->data_mut());
  EXPECT_FALSE(placed->data().user_id.has_value());
  placed.reset();  // frees the block the fields were placed in
  EXPECT_EQ(taken.to_json_text(), json);
  EXPECT_EQ(shared.data().user_id->string_view(), long_id);
  EXPECT_EQ(shared.data().custom->get("plan")->string_view(), "pro");
  EXPECT_EQ(*shared.get_unit_id("userID")->string_view(), long_id);
}

// A map whose entries sit in a room: growing past it, copying it and moving
// it each leave the room, so nothing reads the room's block once it is gone.
TEST(OrderedDynamicValueMap, EntriesPlacedInARoomLeaveItWhenGrownCopiedOrMoved) {
  using Entry = OrderedDynamicValueMap::Entry;
  const auto fill = [](OrderedDynamicValueMap& m, int n) {
    for (int i = 0; i < n; ++i) m.insert("key-" + std::to_string(i) + std::string(20, 'k'), DynamicValue::from_i64(i));
  };
  // A failed ASSERT_EQ leaves only this lambda, so a wrong size skips the reads of that map while
  // the other maps are still checked.
  const auto check = [](const OrderedDynamicValueMap& m, int n, const std::string& label) {
    ASSERT_EQ(m.size(), static_cast<size_t>(n)) << label;
    int i = 0;
    for (const Entry& e : m) {
      EXPECT_EQ(e.key, "key-" + std::to_string(i) + std::string(20, 'k')) << label;
      EXPECT_EQ(e.value.int_value(), i) << label;
      ++i;
    }
    // "key-1" exists only from two entries on; below that get() would return null.
    if (n > 1) {
      EXPECT_EQ(m.get("key-1" + std::string(20, 'k'))->int_value(), 1) << label;
    }
  };
  for (int n : {0, 1, 3, 4, 12}) {  // within the room (up to 3), filling it, past it (and past the scan limit)
    const std::string label = std::to_string(n) + " entries";
    auto block = std::make_unique<std::byte[]>(PlacedRoom::bytes_for<Entry>(3));
    PlacedRoom room(block.get(), PlacedRoom::bytes_for<Entry>(3));
    OrderedDynamicValueMap placed;
    placed.reserve_in(room, 3);
    fill(placed, n);
    OrderedDynamicValueMap copied = placed;
    OrderedDynamicValueMap assigned;
    // The targets of both assignments already hold entries (2 here, 5 below), so old contents must
    // be replaced, not added to.
    fill(assigned, 2);
    assigned = placed;
    OrderedDynamicValueMap moved = std::move(placed);
    OrderedDynamicValueMap moved_over;
    fill(moved_over, 5);
    moved_over = std::move(moved);
    // Taken from a temporary copy, so that `copied` is still whole for its check.
    std::vector<Entry> taken = OrderedDynamicValueMap(copied).take_entries();
    // `placed` outlives the block, so it is emptied while the block still stands.
    placed = {};
    block.reset();  // the room's block goes
    check(copied, n, label + " copied");
    check(assigned, n, label + " assigned");
    check(moved_over, n, label + " moved");
    EXPECT_EQ(taken.size(), static_cast<size_t>(n)) << label;
  }
}

}  // namespace
}  // namespace tavrilo
