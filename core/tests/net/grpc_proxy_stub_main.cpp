// The gRPC stand-in proxy as a process, for the JavaScript tests. Prints "port N", then reads
// one command per line on standard input:
//   publish LAST_UPDATED SPEC_JSON   sends the specs to every open call (and first to new ones)
//   end                              ends the open calls
// answering each with "ok". Ends at the end of its input.
#include <iostream>
#include <string>

#include "net/grpc_proxy_stub.h"

int main() {
  using tavrilo::net::testing::ForwardProxyStub;
  ForwardProxyStub stub;
  std::cout << "port " << stub.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("publish ", 0) == 0) {
      const size_t space = line.find(' ', 8);
      if (space == std::string::npos) {
        std::cout << "error: publish LAST_UPDATED SPEC_JSON" << std::endl;
        continue;
      }
      const uint64_t last_updated = std::stoull(line.substr(8, space - 8));
      stub.publish(tavrilo::net::testing::config_spec_payload(line.substr(space + 1), last_updated));
    } else if (line == "end") {
      stub.end_open_calls();
    } else {
      std::cout << "error: unknown command" << std::endl;
      continue;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
