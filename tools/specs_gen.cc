// Writes a generated specs response to a file (or stdout).
//   specs_gen [--gates N] [--configs N] [--experiments N] [--layers N]
//             [--param-stores N] [--rules N] [--conditions N] [--seed N] [-o FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "specs_gen.h"

// Exit code 2 means bad arguments, 1 a failed open or write. Counts go through atoi, so text that
// isn't a number counts as 0.
int main(int argc, char** argv) {
  tavrilo::specs_gen::Options o;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    // True only if a value follows the name, so argv[++i] stays in range; "--gates" as the last
    // argument falls through to the usage text.
    auto arg = [&](const char* name) { return std::strcmp(argv[i], name) == 0 && i + 1 < argc; };
    if (arg("--gates")) o.gates = std::atoi(argv[++i]);
    else if (arg("--configs")) o.configs = std::atoi(argv[++i]);
    else if (arg("--experiments")) o.experiments = std::atoi(argv[++i]);
    else if (arg("--layers")) o.layers = std::atoi(argv[++i]);
    else if (arg("--param-stores")) o.param_stores = std::atoi(argv[++i]);
    else if (arg("--rules")) o.rules_per_spec = std::atoi(argv[++i]);
    else if (arg("--conditions")) o.conditions_per_rule = std::atoi(argv[++i]);
    else if (arg("--seed")) o.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg("-o")) out = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--gates N] [--configs N] [--experiments N] [--layers N] "
                           "[--param-stores N] [--rules N] [--conditions N] [--seed N] [-o FILE]\n", argv[0]);
      return 2;
    }
  }
  std::string json = tavrilo::specs_gen::generate(o);
  FILE* f = out ? std::fopen(out, "wb") : stdout;
  // A null file ends the test before fwrite is reached; a short count means that part of the text
  // was not written.
  if (!f || std::fwrite(json.data(), 1, json.size(), f) != json.size()) {
    std::perror("specs_gen");
    return 1;
  }
  // Closes only a file opened here, not stdout.
  if (out) std::fclose(f);
  return 0;
}
