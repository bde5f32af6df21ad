#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer) in build-fuzz and runs each for a
# fixed time from a seed corpus made of the fixtures; then the options reader's mutation
# loop under Node (that reader lives behind Node-API, so it is fed from JavaScript).
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Targets: specs_reader specs_proto user_agent country_address log_event_answer id_list_snapshot sticky_values options.
# Findings stay in build-fuzz/findings/TARGET; the exit status is non-zero on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-15}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(specs_reader specs_proto user_agent country_address log_event_answer id_list_snapshot sticky_values options)
jobs=${FUZZ_BUILD_JOBS:-$(($(nproc) > 6 ? 6 : $(nproc)))}
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  # AddressSanitizer only: clang 14 cannot build the coroutines with UBSan.
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRILO_FUZZ=ON \
    -DTAVRILO_BUILD_TESTS=OFF -DTAVRILO_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-DASIO_HAS_CO_AWAIT=1 -fsanitize=fuzzer-no-link,address" \
    >/dev/null
fi
native=()
for t in "${targets[@]}"; do [ "$t" = options ] || native+=("fuzz_$t"); done
[ ${#native[@]} -eq 0 ] || cmake --build "$dir" -j "$jobs" --target "${native[@]}"

# One seed file per fixture, or per line of a seed list.
seed() { # target
  local out=$dir/corpus/$1
  mkdir -p "$out"
  case $1 in
    specs_reader | options) cp node/test/fixtures/*.json tools/demo_specs.json "$out/" ;;
    specs_proto) # each protobuf fixture as it comes (brotli) and inflated
      for f in node/test/fixtures/*.bin; do
        cp "$f" "$out/"
        node -e 'process.stdout.write(require("zlib").brotliDecompressSync(require("fs").readFileSync(process.argv[1])))' \
          "$f" >"$out/$(basename "$f" .bin).stream"
      done
      ;;
    *)
      local i=0
      while IFS= read -r line; do
        printf '%s' "$line" >"$out/seed$i"
        i=$((i + 1))
      done <"core/fuzz/seeds/$1.txt"
      ;;
  esac
}

status=0
for t in "${targets[@]}"; do
  seed "$t"
  mkdir -p "$dir/findings/$t"
  if [ "$t" = options ]; then
    node --expose-gc node/fuzz/options_fuzz.js --seconds "$secs" --corpus "$dir/corpus/$t" --findings "$dir/findings/$t" ||
      status=1
    continue
  fi
  dict=()
  case $t in specs_reader | log_event_answer | id_list_snapshot | sticky_values) dict=(-dict=core/fuzz/json.dict) ;; esac
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    "$dir/fuzz_$t" "${dict[@]}" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" "$dir/corpus/$t" \
    >"$dir/findings/$t/log.txt" 2>&1 || {
    status=1
    tail -40 "$dir/findings/$t/log.txt" >&2
  }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/findings/$t/log.txt" | tail -1)
  echo "fuzz: $t ${runs:-?} executions in ${secs}s$([ $status -eq 0 ] && echo ', no crash')"
done
exit $status
