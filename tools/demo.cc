// Placeholder demo; replaced as the client comes together.
#include <cstdio>

int main() {
  std::printf("tavrilo-server-core: build ok\n");
  return 0;
}
