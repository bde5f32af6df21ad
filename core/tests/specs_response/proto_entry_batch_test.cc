// A stream long enough to be resolved on helper threads must file and report
// exactly what applying its envelopes one by one does.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "proto_test_support.h"
#include "specs/proto/entry_batch.h"

namespace tavrilo::specs::proto {
namespace {

using testing::Reports;

// Owns the strings of one envelope. view() hands the data over as a view into this Env, so the Env
// must stay alive and unchanged while the envelope is in use.
struct Env {
  EnvelopeKind kind;
  std::string name, checksum;
  std::optional<std::string> data;
  SpecsEnvelope view() const {
    SpecsEnvelope e;
    e.kind = int32_t(kind);
    e.name = name;
    e.checksum = checksum;
    if (data) e.data = std::string_view(*data);
    return e;
  }
};

// The salt differs per envelope, so a filed gate shows which envelope it came from.
std::string gate_bytes(const std::string& salt) {
  WireWriter w;
  w.bytes_field(1, salt);
  w.int32_field(4, 1);  // feature_gate
  return w.take();
}

// The test uses type 1 for a condition that is accepted and type 0 for one that is reported.
std::string condition_bytes(int type) {
  ConditionMsg m;
  m.condition_type = type;
  WireWriter w;
  m.encode(w);
  return w.take();
}

// Maps each gate to "checksum/salt". A gate taken over from the current response reads like
// "c3/salt", one decoded from its envelope like "n4/s4".
std::map<std::string, std::string> gate_sums(const SpecsResponseFull& r) {
  std::map<std::string, std::string> out;
  for (const auto& [name, spec] : r.feature_gates) out[std::string(name.as_str())] = std::string(spec->checksum->as_str()) + "/" + std::string(spec->salt.as_str());
  return out;
}

std::map<std::string, std::string> condition_sums(const SpecsResponseFull& r) {
  std::map<std::string, std::string> out;
  for (const auto& [key, c] : r.condition_map) out[std::string(key.as_str())] = std::string(c.checksum->as_str());
  return out;
}

TEST(ProtoEntryBatch, ManyEntriesFileAndReportAsOneByOne) {
  // The response in use holds g0 to g299. Names g300 to g399 are therefore new to it, and an
  // envelope for one of them that carries no data has nothing to reuse.
  nlohmann::ordered_json gates = nlohmann::ordered_json::object();
  for (int i = 0; i < 300; ++i) gates["g" + std::to_string(i)] = testing::gate_json("c" + std::to_string(i));
  const SpecsResponseFull current = testing::response_from({{"feature_gates", gates}});

  // Gates reused, changed, without data or malformed; conditions good and
  // bad; names repeat; a deletion in the middle, then the names come back.
  std::vector<Env> envs;
  auto add_entries = [&](int from, int to) {
    // The branches are tried in order. i = 3 repeats the checksum c3 and needs no data, i = 1
    // brings a new checksum without data, i = 2 brings a lone 0xff that can't be decoded, and i =
    // 4 brings a full gate. i = 51 also fits the second test but is a multiple of 3, so it takes
    // the first. From i = 400 on the gate names repeat.
    for (int i = from; i < to; ++i) {
      const std::string gate = "g" + std::to_string(i % 400);
      if (i % 3 == 0) {
        envs.push_back({EnvelopeKind::FeatureGate, gate, "c" + std::to_string(i % 400), std::nullopt});
      } else if (i % 50 == 1) {
        envs.push_back({EnvelopeKind::FeatureGate, gate, "n" + std::to_string(i), std::nullopt});
      } else if (i % 70 == 2) {
        envs.push_back({EnvelopeKind::FeatureGate, gate, "n" + std::to_string(i), std::string("\xff")});
      } else {
        envs.push_back({EnvelopeKind::FeatureGate, gate, "n" + std::to_string(i), gate_bytes("s" + std::to_string(i))});
      }
      envs.push_back({EnvelopeKind::Condition, "k" + std::to_string(i % 300), std::to_string(i),
                      condition_bytes(i % 45 == 0 ? 0 : 1)});
    }
  };
  add_entries(0, 700);
  DeletionsMsg del;
  del.lists[DeletionsMsg::FeatureGates] = {"g5", "g301"};
  del.lists[DeletionsMsg::ConditionMap] = {"k7"};
  WireWriter dw;
  del.encode(dw);
  envs.push_back({EnvelopeKind::Deletions, "", "", dw.take()});
  // Brings g1 to g8 and k1 to k8 back after the deletion, so g5 and k7 are filed anew. This goes
  // wrong if work for later envelopes overtakes the deletion.
  add_entries(1, 9);
  // There are 1400 envelopes, one deletion and 16 more. If the threshold grew past half of that,
  // the test would no longer be sure to reach the helper threads.
  ASSERT_GT(envs.size(), 2 * EntryBatch::kStartHelpersAt);

  SpecsStreamWriter w;
  for (const Env& e : envs) w.envelope(e.kind, e.name, e.checksum, e.data);
  w.end();
  SpecsResponseFull next = SpecsResponseFull::blank();
  Reports reports;
  ASSERT_TRUE(testing::read_stream(w, current, next, reports).ok());

  // The reference run applies the same envelopes in order on this thread, against the same current
  // response, and writes errors in the form Reports uses.
  SpecsResponseFull expected = SpecsResponseFull::blank();
  std::vector<std::string> expected_errors;
  for (const Env& e : envs) {
    const SpecsEnvelope v = e.view();
    Result<void> r = e.kind == EnvelopeKind::Condition   ? apply_condition(v, current, expected)
                     : e.kind == EnvelopeKind::Deletions ? apply_deletions(v, expected)
                                                         : apply_spec(e.kind, v, current, expected);
    if (!r.ok()) expected_errors.push_back("ProtoSpecs|" + r.error().to_string());
  }
  // Guards the comparison below against passing on two nearly empty lists.
  ASSERT_GT(expected_errors.size(), 20u);
  // Vectors compare by position, so the errors must also come in stream order, whichever thread
  // met them.
  EXPECT_EQ(reports.errors, expected_errors);
  EXPECT_EQ(gate_sums(next), gate_sums(expected));
  EXPECT_EQ(condition_sums(next), condition_sums(expected));
  EXPECT_EQ(next.feature_gates.find("g301"), nullptr) << "deleted and not named again";
  ASSERT_NE(next.feature_gates.find("g5"), nullptr) << "named again after the deletion";
  // g5 is filed as n5 by i = 5, taken over as c5 by i = 405, deleted, and filed as n5 again by the
  // second round.
  EXPECT_EQ(next.feature_gates.find("g5")->checksum->as_str(), "n5");
  // g11 first arrives as n11 with data, then i = 411 names it with c11, the checksum in use. The
  // last envelope wins and must yield the very same Spec object, not an equal copy.
  EXPECT_EQ(next.feature_gates.get("g11").get(), current.feature_gates.get("g11").get())
      << "an unchanged checksum shares the spec in use";
}

}  // namespace
}  // namespace tavrilo::specs::proto
