// Writes protobuf specs streams (brotli-compressed) from JSON specs files:
//   tavrilo_specs_proto_gen full SPECS.json OUT.bin
//   tavrilo_specs_proto_gen delta BASE.json NEXT.json OUT.bin
// A delta stream copies the current specs, sends what changed by checksum,
// deletes what NEXT lacks and checks the result.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "specs/proto/stream_writer.h"
#include "specs/specs_response.h"

namespace {

bool read_specs(const char* path, tavrilo::specs::SpecsResponseFull* out) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  auto r = tavrilo::specs::SpecsResponseFull::deserialize_json_text(ss.str());
  if (!r.ok()) {
    std::cerr << path << ": " << r.error().to_string() << "\n";
    return false;
  }
  *out = std::move(r.value());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace proto = tavrilo::specs::proto;
  const std::string mode = argc > 1 ? argv[1] : "";
  std::string plain;
  const char* out_path = nullptr;
  if (mode == "full" && argc == 4) {
    tavrilo::specs::SpecsResponseFull specs;
    if (!read_specs(argv[2], &specs)) return 1;
    plain = proto::full_stream_plain(specs);
    out_path = argv[3];
  } else if (mode == "delta" && argc == 5) {
    tavrilo::specs::SpecsResponseFull base, next;
    if (!read_specs(argv[2], &base) || !read_specs(argv[3], &next)) return 1;
    plain = proto::delta_stream_plain(base, next);
    out_path = argv[4];
  } else {
    std::cerr << "usage: tavrilo_specs_proto_gen full SPECS.json OUT.bin | delta BASE.json NEXT.json OUT.bin\n";
    return 2;
  }
  std::ofstream(out_path, std::ios::binary) << proto::brotli_compress(plain, 9);
  return 0;
}
