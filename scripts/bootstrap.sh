#!/usr/bin/env bash
# Installs what is missing, configures and builds. Idempotent; quick when nothing is missing.
#   scripts/bootstrap.sh          install + build
#   scripts/bootstrap.sh --demo   install + build + run the demo
#   scripts/bootstrap.sh --test   install + build + run every test (also under the sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-build}
jobs=$(nproc 2>/dev/null || echo 4)

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates openssl
  libcurl4-openssl-dev libssl-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libzstd-dev zstd libbrotli-dev
  libsimdjson-dev nlohmann-json3-dev
  libpcre2-dev libre2-dev libicu-dev
  libyaml-cpp-dev uap-core tor-geoipdb
  libasio-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tinyproxy
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    $line
  else
    echo "bootstrap: missing packages; run as root:" >&2
    echo "  apt-get update && $line" >&2
    exit 1
  fi
fi

if [ -f package.json ] && [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --ignore-scripts
fi

configure() { # dir, extra cmake args...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
}

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

case "$mode" in
  build) ;;
  --demo)
    ./build/tavrilo_demo
    ;;
  --test)
    (cd build && ctest --output-on-failure -j "$jobs")
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRILO_SANITIZE=ON -DTAVRILO_BUILD_BENCH=OFF
    cmake --build build-asan -j "$jobs"
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs")
    if [ -f package.json ]; then
      npm test --silent
    fi
    echo "bootstrap: all tests passed"
    ;;
  *)
    echo "usage: scripts/bootstrap.sh [--demo|--test]" >&2
    exit 2
    ;;
esac
