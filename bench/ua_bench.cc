// User-agent parsing over 10,000 distinct real agents from the ua-parser test
// files (read at start-up; the parsers themselves use only embedded data).
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "eval/ua/country_lookup.h"
#include "eval/ua/first_party_ua_parser.h"
#include "eval/ua/ua_regex_parser.h"

namespace {

using namespace tavrilo::eval;

constexpr size_t kAgents = 10000;

// Reads the test files once, on the first call, and keeps the agents in file order. LoadFile
// throws when a file cannot be opened.
const std::vector<std::string>& agents() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const char* f : {"tests/test_ua.yaml", "tests/test_os.yaml", "tests/test_device.yaml"}) {
      YAML::Node root = YAML::LoadFile(std::string("/usr/share/uap-core/") + f);
      for (const YAML::Node& c : root["test_cases"]) {
        std::string ua = c["user_agent_string"].as<std::string>();
        // The size test comes first, so nothing more is added to either container once the list is
        // full. The set takes its copy before the string is moved into the list.
        if (out.size() < kAgents && seen.insert(ua).second) out.push_back(std::move(ua));
      }
    }
    // A short list is reported but still used; the benchmarks count list.size() items, so their
    // rates stay per agent.
    if (out.size() < kAgents) std::fprintf(stderr, "only %zu distinct agents\n", out.size());
    return out;
  }();
  return list;
}

// The static build result owns the parser, which keeps the returned reference valid for the rest
// of the run. BM_RegexFullParse calls this before its loop, so the build is not in its time.
const UaRegexParser& regex_parser() {
  static auto built = UaRegexParser::build(builtin_ua_regex_set());
  return *built.parser;
}

// One tokenization, then both resolutions and the four texts.
void BM_FirstPartyFullParse(benchmark::State& state) {
  const auto& list = agents();
  for (auto _ : state) {
    for (const std::string& ua : list) {
      // The tokens must be filled before either parse call, as both read the same t. A new t for
      // each agent carries nothing over from the one before.
      UaTokens t;
      FirstPartyUserAgentParser::tokenize_user_agent(ua, t);
      UaParsedPart os = FirstPartyUserAgentParser::parse_os(t);
      UaParsedPart br = FirstPartyUserAgentParser::parse_browser(t);
      std::string osv, brv;
      FirstPartyUserAgentParser::version_text(os.version, osv);
      FirstPartyUserAgentParser::version_text(br.version, brv);
      benchmark::DoNotOptimize(os.name);
      benchmark::DoNotOptimize(br.name);
      benchmark::DoNotOptimize(osv);
      benchmark::DoNotOptimize(brv);
    }
  }
  // Items are agents, not passes: 3 iterations over 10,000 agents count as 30,000.
  state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_FirstPartyFullParse)->Unit(benchmark::kMillisecond);

// What one "ua_based" condition costs: one field through get_text.
void BM_FirstPartyGetValue(benchmark::State& state) {
  const auto& list = agents();
  for (auto _ : state) {
    // This call takes the raw agent text, so no tokens are prepared or shared here, unlike in the
    // full parse.
    for (const std::string& ua : list)
      benchmark::DoNotOptimize(FirstPartyUserAgentParser::get_text("browser_version", ua));
  }
  state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_FirstPartyGetValue)->Unit(benchmark::kMillisecond);

// Family and version of both the browser and the OS.
void BM_RegexFullParse(benchmark::State& state) {
  const auto& list = agents();
  const UaRegexParser& p = regex_parser();
  for (auto _ : state) {
    for (const std::string& ua : list) {
      benchmark::DoNotOptimize(p.parse_user_agent(ua));
      benchmark::DoNotOptimize(p.parse_os(ua));
    }
  }
  state.SetItemsProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_RegexFullParse)->Unit(benchmark::kMillisecond);

void BM_RegexBuild(benchmark::State& state) {
  // The rule set is fetched and built anew each time, and destroying the result falls inside the
  // timed loop too.
  for (auto _ : state) benchmark::DoNotOptimize(UaRegexParser::build(builtin_ua_regex_set()));
}
BENCHMARK(BM_RegexBuild)->Unit(benchmark::kMillisecond);

void BM_CountryLookup(benchmark::State& state) {
  auto table = CountryLookupData::build_builtin();
  std::vector<std::string> ips;
  // The start value must not be zero, because the shifts and XORs below would then give zero
  // forever. Being fixed, it yields the same addresses in every run.
  uint32_t x = 2463534242u;
  for (int i = 0; i < 4096; ++i) {
    // One xorshift step; the unsigned 32-bit type drops the bits shifted out on the left.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    ips.push_back(std::to_string(x >> 24) + "." + std::to_string((x >> 16) & 255) + "." +
                  std::to_string((x >> 8) & 255) + "." + std::to_string(x & 255));
  }
  for (auto _ : state)
    for (const std::string& ip : ips) benchmark::DoNotOptimize(table->lookup(ip));
  state.SetItemsProcessed(state.iterations() * ips.size());
}
BENCHMARK(BM_CountryLookup);

}  // namespace

BENCHMARK_MAIN();
