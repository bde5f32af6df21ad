#!/usr/bin/env bash
# Installs what is missing, configures and builds. Idempotent; quick when nothing is missing.
#   scripts/bootstrap.sh          install + build
#   scripts/bootstrap.sh --demo   install + build + run the demo
#   scripts/bootstrap.sh --test   install + build + run every test (also under ASan + UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-build}
case "$mode" in
  build | --demo | --test) ;;
  *)
    echo "usage: scripts/bootstrap.sh [--demo|--test]" >&2
    exit 2
    ;;
esac
# Parallel jobs: one per core, but at most one per 1.5 GB of available memory (heavy test
# files, and sanitizer builds, take over a gigabyte each to compile).
cores=$(nproc 2>/dev/null || echo 4)
jobs=$cores
mem_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
if [ "${mem_kb:-0}" -gt 0 ]; then
  mem_jobs=$((mem_kb / 1500000))
  [ "$mem_jobs" -lt 1 ] && mem_jobs=1
  [ "$mem_jobs" -lt "$jobs" ] && jobs=$mem_jobs
fi

# Debian packages. --no-install-recommends keeps Asio from pulling in Boost. The Node addon
# is built on plain Node-API with the headers of the nodejs package; zstd lets the Node demo
# read the event batches it receives.
packages=(
  g++ cmake ninja-build pkg-config git ca-certificates openssl
  libcurl4-openssl-dev libssl-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libzstd-dev zstd libbrotli-dev zlib1g-dev
  libsimdjson-dev nlohmann-json3-dev
  libpcre2-dev libre2-dev libicu-dev
  libyaml-cpp-dev uap-core tor-geoipdb
  libasio-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tinyproxy ccache
  redis-server
  clang libclang-rt-14-dev
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

# One dpkg query for the whole list.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    $line
  else
    echo "bootstrap: missing Debian packages; as root run:" >&2
    echo "  apt-get update && $line" >&2
    exit 1
  fi
fi

# npm dependencies and the tests' dev dependencies, exactly as locked.
if [ -f package-lock.json ] && node -e 'const p = require("./package.json"); process.exit(Object.keys({...p.dependencies, ...p.devDependencies}).length ? 0 : 1)'; then
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
  fi
fi

# A tree is configured again when its -D options differ from the ones it was made with.
configure() { # dir, extra cmake args...
  local dir=$1
  shift
  local stamp="$dir/.bootstrap-options" want="$*"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    printf '%s' "$want" >"$stamp"
  fi
}

# A compiler or linker killed by a signal (the kernel's OOM killer on a busy machine) leaves
# the tree resumable: go on with one job. A compile error fails at once.
build() { # dir, cmake --build args...
  local dir=$1 log status=0
  shift
  log=$(mktemp)
  cmake --build "$dir" -j "$jobs" "$@" 2>&1 | tee "$log" || status=$?
  if [ $status -ne 0 ] && grep -qE 'signal terminated program|terminated with signal|internal compiler error: Killed' "$log"; then
    echo "bootstrap: a compiler was killed; building $dir again with one job" >&2
    status=0
    cmake --build "$dir" -j 1 "$@" || status=$?
  fi
  rm -f "$log"
  return $status
}

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build build

case "$mode" in
  --demo)
    node tools/demo.js
    ;;
  --test)
    scripts/check_layers.sh
    (cd build && ctest --output-on-failure -j "$cores")
    # Once more as one process in a shuffled order (gtest prints the seed), so that no test
    # depends on the order or on what another left.
    build/tavrilo_core_tests --gtest_brief=1 --gtest_shuffle
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRILO_SANITIZE=ON -DTAVRILO_BUILD_BENCH=OFF
    build build-asan
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$cores")
    # The threaded parts once more under ThreadSanitizer (which cannot follow a fork).
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRILO_TSAN=ON -DTAVRILO_BUILD_BENCH=OFF
    build build-tsan --target tavrilo_core_tests
    (cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --output-on-failure -j "$cores" -R '^(ConcurrencyTest|ClientConcurrency|DynamicValueViews|TavriloRuntime|EventQueue|ExposureDedupeCache|ExposureUserWord|ExposureDelivery|TimedLock|ThreadNumber|NonExposedChecks|HashCacheTest|InternStore|InternedString|OpsStats|SpecStoreTest|ProtoEntryBatch|ProtoStream|ProtoSpecsEquivalence|ConditionMapRead|SpecMapRead|ReadCache)\.' \
        -E 'Fork')
    # The JavaScript tests (the C++ ones above are not run a second time through npm test), then
    # again against the sanitized addon.
    if [ -f package.json ] && node -e 'process.exit(require("./package.json").scripts?.["test:js"] ? 0 : 1)'; then
      npm run --silent test:js
      npm run --silent test:js:asan
    fi
    # The package as a user takes it: the declarations hold a strict TypeScript sample, and the
    # ES module entry runs.
    node_modules/.bin/tsc -p node/samples/tsconfig.json
    node node/samples/usage.mjs
    # The fuzz targets, 10 s each (scripts/fuzz.sh builds them with clang in build-fuzz).
    scripts/fuzz.sh 10
    echo "bootstrap: all tests passed"
    ;;
esac
